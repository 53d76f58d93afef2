/*
 * Fetches one URL at a time through libcurl and normalises URLs with curl's own parser.
 * CurlClient::get sets up a fresh handle per request and hands a Transfer to on_write, which
 * collects the body, feeds the caller's chunk callback and records why it stopped a transfer.
 * After the transfer, get turns that record or curl's result code into an HttpError.
 */
#include "app/updates/Http.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace app::updates {

namespace {

void curl_ready()
{
    // Both the client and normalize_url come through here, possibly from several threads;
    // call_once makes the global set-up run a single time.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Links get with the write callback. The pointers are borrowed from get's arguments and handle, so
// a Transfer is valid just for that call.
struct Transfer {
    CURL* curl = nullptr;
    const HttpRequest* request = nullptr;
    const HttpChunk* on_chunk = nullptr;
    std::string body;
    std::optional<HttpError> failure;
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // The status is tested before any byte is kept, so an error page never reaches the body or
    // on_chunk. Returning 0 for a non-empty piece makes curl abort the transfer.
    if (status != 200) {
        t->failure = HttpError { HttpFailure::Status, status, "the server answered with status " + std::to_string(status) };
        return 0;
    }
    // Zero means no limit. With a limit of 10 and 8 bytes held, a piece of 2 is accepted and a
    // piece of 3 is refused before it is appended.
    if (t->request->max_bytes && t->body.size() + n > t->request->max_bytes) {
        t->failure = HttpError { HttpFailure::TooLarge, status, "the answer is larger than allowed" };
        return 0;
    }
    t->body.append(data, n);
    if (*t->on_chunk) {
        // Curl reports -1 when the server announced no length, which becomes nullopt for the
        // callback.
        curl_off_t length = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        (*t->on_chunk)(std::string_view(data, n),
            length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
    }
    return n;
}

class CurlClient final : public HttpClient {
public:
    explicit CurlClient(CurlOptions o)
        : m_options(o)
    {
        curl_ready();
    }

    platform::Result<std::string, HttpError> get(const HttpRequest& request, const HttpChunk& on_chunk) override
    {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        if (!curl)
            return platform::err(HttpError { HttpFailure::Network, 0, "the HTTP client could not start" });
        Transfer t { curl.get(), &request, &on_chunk, {}, {} };
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, m_options.allow_plain_http ? "http,https" : "https");
        // With redirects off, a 3xx answer comes back as a status error and its target is not
        // contacted.
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        // Keeps curl from using signals for timeouts, which do not work well in a program with
        // several threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.timeout.count()));
        if (request.whole_request_timeout) {
            curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));
        } else {
            // Large downloads get no overall limit. They fail once the speed stays below one byte
            // per second for the timeout, so a slow but moving transfer can finish.
            curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.timeout.count()));
        }
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
        for (const auto& [k, v] : request.headers) {
            if (k == "User-Agent") {
                curl_easy_setopt(c, CURLOPT_USERAGENT, v.c_str());
                continue;
            }
            std::string line = k + ": " + v;
            // The append returns the head of the same list. Ownership is released first, since
            // otherwise reset would free the list it has just been given. Curl does not copy the
            // list, so it must live until the transfer is over.
            headers.reset(curl_slist_append(headers.release(), line.c_str()));
        }
        if (headers)
            curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        CURLcode rc = curl_easy_perform(c);
        // Looked at before the result code: when on_write aborts, curl reports just a write error,
        // while failure holds the real cause.
        if (t.failure)
            return platform::err(*t.failure);
        if (rc == CURLE_UNSUPPORTED_PROTOCOL)
            return platform::err(HttpError { HttpFailure::Refused, 0, "only HTTPS addresses are allowed" });
        if (rc != CURLE_OK)
            return platform::err(HttpError { HttpFailure::Network, 0, curl_easy_strerror(rc) });
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        // An answer without a body never calls on_write, so its status has to be tested here as
        // well.
        if (status != 200)
            return platform::err(
                HttpError { HttpFailure::Status, status, "the server answered with status " + std::to_string(status) });
        return std::move(t.body);
    }

private:
    CurlOptions m_options;
};

} // namespace

std::shared_ptr<HttpClient> make_curl_client(CurlOptions options) { return std::make_shared<CurlClient>(options); }

std::optional<std::string> normalize_url(std::string_view url)
{
    curl_ready();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), curl_url_cleanup);
    if (!h)
        return std::nullopt;
    std::string text(url);
    // With no flags set, a URL without a scheme is rejected. Parsing also resolves dot segments,
    // so the path "/a/../b" becomes "/b".
    if (curl_url_set(h.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* scheme = nullptr;
    char* host = nullptr;
    // Curl allocates these strings and the caller frees them. Both start as null, so the failure
    // branch can free them whichever call failed.
    if (curl_url_get(h.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK
        || curl_url_get(h.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        curl_free(scheme);
        curl_free(host);
        return std::nullopt;
    }
    std::string s(scheme);
    curl_free(scheme);
    curl_free(host);
    if (s != "https" && s != "http")
        return std::nullopt;
    char* full = nullptr;
    if (curl_url_get(h.get(), CURLUPART_URL, &full, 0) != CURLUE_OK)
        return std::nullopt;
    std::string out(full);
    curl_free(full);
    return out;
}

} // namespace app::updates
