#pragma once
// The HTTP client of the updater: certificate checks on, no redirects
// followed, HTTPS only outside tests.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Result.h"

namespace app::updates {

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // Whole request for small answers; for downloads the connection may not
    // stall longer than this.
    std::chrono::seconds timeout { 30 };
    bool whole_request_timeout = true;
    std::uint64_t max_bytes = 0;
};

enum class HttpFailure : std::uint8_t { Network, Status, TooLarge, Refused };

struct HttpError {
    HttpFailure kind = HttpFailure::Network;
    long status = 0;
    std::string message;
};

// Called for every piece of the body; content_length is what the server
// announced, if anything.
using HttpChunk = std::function<void(std::string_view piece, std::optional<std::uint64_t> content_length)>;

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // The body of a 200 answer; any other status is an error.
    virtual platform::Result<std::string, HttpError> get(const HttpRequest& request, const HttpChunk& on_chunk) = 0;
};

struct CurlOptions {
    // Loopback tests serve plain HTTP; the program itself never does.
    bool allow_plain_http = false;
};

std::shared_ptr<HttpClient> make_curl_client(CurlOptions options = {});

// The URL as curl's parser normalises it, or nothing when it is not an
// absolute http(s) URL with a host.
std::optional<std::string> normalize_url(std::string_view url);

} // namespace app::updates
