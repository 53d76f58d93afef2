/*
 * Reads what an import needs from a PDF: whether it opens, its metadata, a probe of its text and a
 * cover. The steps run in a fixed order and pass on each result as a tagged part, which one
 * decoder applies to the answer. They run either in this process or in a forked child that sends
 * the parts through a pipe. In the second case the parent keeps the parts received before a crash
 * or timeout, and a closing part tells it that the child finished.
 */
#include "pdf/Import.h"
#include "pdf/ImportHook.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pdf {

namespace {

// Largest answer a child may send: the cover (the import keeps at most 20 MiB)
// and the capped information texts.
constexpr size_t kMaxAnswerBytes = 64u << 20;
// Bounds a single wait, so the parent soon looks whether the child has exited even if the pipe is
// never closed.
constexpr int kPollSliceMs = 50;

enum Tag : uint8_t { kOpened = 'O', kMeta = 'M', kProbe = 'P', kCover = 'C', kEnd = 'E' };

detail::ImportStepHook g_hook = nullptr;

// Called with 1 after opening, 2 after the metadata and 3 after the probe.
void step_hook(int step)
{
    if (g_hook)
        g_hook(step);
}

// Turns an exception into the fallback so that the later steps still run. A crash is not caught
// here; only the isolated variant survives one.
template <class F>
auto guarded_step(F&& step, decltype(step()) fallback) noexcept -> decltype(step())
{
    try {
        return step();
    } catch (...) {
        return fallback;
    }
}

// Runs the steps, handing each finished part to `emit` (tag, payload).
template <class Emit>
void read_steps(PdfSource source, const PdfLimits& limits, Emit&& emit)
{
    std::optional<PdfOpenResult> opened;
    try {
        opened.emplace(pdf_open_document(std::move(source), limits));
    } catch (...) {
        // The payload is two bytes: the status, then the error kind.
        emit(kOpened, std::string { char(PdfImportRead::Status::Failed), char(PdfErrorKind::Invalid) });
        return;
    }
    if (std::holds_alternative<PdfEncrypted>(*opened)) {
        emit(kOpened, std::string { char(PdfImportRead::Status::Encrypted), 0 });
        return;
    }
    if (auto* e = std::get_if<PdfError>(&*opened)) {
        emit(kOpened, std::string { char(PdfImportRead::Status::Failed), char(e->kind) });
        return;
    }
    const PdfDocument& doc = std::get<PdfDocument>(*opened);
    // Sent before the remaining steps, so the status is already known if one of them crashes.
    emit(kOpened, std::string { char(PdfImportRead::Status::Read), 0 });
    step_hook(1);

    if (auto meta = guarded_step([&] { return std::optional<PdfMetadata>(pdf_read_metadata(doc)); }, std::nullopt)) {
        std::string out;
        // A string is its length in four bytes of native order, then its bytes; both ends are the
        // same program on the same machine.
        auto put = [&out](const std::string& s) {
            const uint32_t n = static_cast<uint32_t>(s.size());
            out.append(reinterpret_cast<const char*>(&n), 4);
            out += s;
        };
        auto put_opt = [&](const std::optional<std::string>& s) {
            out.push_back(s ? 1 : 0);
            if (s)
                put(*s);
        };
        auto put_list = [&](const std::vector<std::string>& v) {
            const uint32_t n = static_cast<uint32_t>(v.size());
            out.append(reinterpret_cast<const char*>(&n), 4);
            for (const auto& s : v)
                put(s);
        };
        // The order must match the reads in apply, as the fields carry no names.
        put_list(meta->authors);
        put_list(meta->keywords);
        put_opt(meta->title);
        put_opt(meta->subject);
        put_opt(meta->language);
        emit(kMeta, out);
    }
    step_hook(2);
    const auto probe = guarded_step([&] { return pdf_probe_pages(doc, limits.max_pages, limits.max_glyphs); }, PdfProbeClass::NoText);
    emit(kProbe, std::string(1, char(probe)));
    step_hook(3);
    auto cover = guarded_step([&] { return pdf_render_page(doc, limits.max_pixels, limits.cover_width); }, std::nullopt);
    if (cover)
        emit(kCover, std::string(cover->begin(), cover->end()));
}

// Walks through one payload. Its methods return false when the data runs short, and m_p never
// passes the end, so the subtractions of sizes cannot wrap.
class Reader {
public:
    explicit Reader(std::string_view s)
        : m_s(s)
    {
    }
    bool u32(uint32_t& v)
    {
        if (m_s.size() - m_p < 4)
            return false;
        std::memcpy(&v, m_s.data() + m_p, 4);
        m_p += 4;
        return true;
    }
    bool str(std::string& v)
    {
        uint32_t n;
        // The length is checked against what is left before any byte is copied.
        if (!u32(n) || m_s.size() - m_p < n)
            return false;
        v.assign(m_s.data() + m_p, n);
        m_p += n;
        return true;
    }
    bool opt(std::optional<std::string>& v)
    {
        if (m_p >= m_s.size())
            return false;
        // A zero flag means an absent value, which is a success and leaves v unset.
        if (m_s[m_p++] == 0)
            return true;
        v.emplace();
        return str(*v);
    }
    bool list(std::vector<std::string>& v)
    {
        uint32_t n;
        if (!u32(n))
            return false;
        // No memory is reserved from n. Each entry takes at least four bytes, so a false count
        // fails as soon as the payload ends.
        for (uint32_t i = 0; i < n; ++i) {
            std::string s;
            if (!str(s))
                return false;
            v.push_back(std::move(s));
        }
        return true;
    }
    bool done() const { return m_p == m_s.size(); }

private:
    std::string_view m_s;
    size_t m_p = 0;
};

// Applies one part to the result; false when the part does not decode.
bool apply(PdfImportRead& r, uint8_t tag, std::string_view payload, bool& ended)
{
    switch (tag) {
    case kOpened:
        // Ranges are checked before the casts to enums, as unsigned because char may be signed. If
        // either enum grows past these bounds, they have to grow with it.
        if (payload.size() != 2 || uint8_t(payload[0]) > 2 || uint8_t(payload[1]) > 7)
            return false;
        r.status = static_cast<PdfImportRead::Status>(payload[0]);
        r.error = PdfError::of(static_cast<PdfErrorKind>(payload[1]));
        return true;
    case kMeta: {
        // Decoded into a local first, so a malformed part leaves the result untouched.
        PdfMetadata m;
        Reader in(payload);
        if (!in.list(m.authors) || !in.list(m.keywords) || !in.opt(m.title) || !in.opt(m.subject) || !in.opt(m.language)
            || !in.done())
            return false;
        r.metadata = std::move(m);
        return true;
    }
    case kProbe:
        if (payload.size() != 1 || uint8_t(payload[0]) > 3)
            return false;
        r.probe = static_cast<PdfProbeClass>(payload[0]);
        return true;
    case kCover:
        r.cover.emplace(payload.begin(), payload.end());
        return true;
    case kEnd:
        ended = payload.empty();
        return ended;
    default:
        return false;
    }
}

// A write to a pipe may take only some of the bytes or be interrupted by a signal, so it goes on
// until all are out.
bool write_all(int fd, const char* data, size_t len)
{
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= size_t(n);
    }
    return true;
}

// Never returns into the parent's code. It leaves through _exit, which skips exit handlers and
// does not flush stdio buffers copied from the parent.
[[noreturn]] void child_main(int fd, PdfSource source, const PdfLimits& limits)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    read_steps(std::move(source), limits, [fd](uint8_t tag, const std::string& payload) {
        // A part is one tag byte, four length bytes and the payload, so the one-byte probe takes
        // six.
        char head[5];
        head[0] = char(tag);
        const uint32_t n = static_cast<uint32_t>(payload.size());
        std::memcpy(head + 1, &n, 4);
        if (!write_all(fd, head, 5) || !write_all(fd, payload.data(), payload.size()))
            ::_exit(2);
    });
    char end[5] = { char(kEnd), 0, 0, 0, 0 };
    ::_exit(write_all(fd, end, 5) ? 0 : 2);
}

} // namespace

namespace detail {
void set_import_step_hook(ImportStepHook hook) { g_hook = hook; }
} // namespace detail

// Uses the same parts and decoder as the isolated variant, but with no time limit and no
// protection from a crash.
PdfImportRead pdf_read_for_import(PdfSource source, const PdfLimits& limits)
{
    PdfImportRead r;
    bool ended = false;
    read_steps(std::move(source), limits,
        [&](uint8_t tag, const std::string& payload) { apply(r, tag, payload, ended); });
    return r;
}

// Forks a child for the reading and collects its parts until the closing one, the deadline, a
// malformed answer or the child's end.
PdfImportRead pdf_read_for_import_isolated(PdfSource source, const PdfLimits& limits, std::chrono::milliseconds time_limit)
{
    PdfImportRead r;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        r.fault = PdfImportRead::Fault::NoChild;
        return r;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        r.fault = PdfImportRead::Fault::NoChild;
        return r;
    }
    if (pid == 0) {
        ::close(fds[0]);
        child_main(fds[1], std::move(source), limits);
    }
    ::close(fds[1]);
    // The child has its own copy of the memory, so the parent need not hold the bytes while it
    // waits.
    source.reset();

    // One deadline covers all steps together, on a clock that changes to the system time do not
    // move.
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    std::string buf;
    bool ended = false, broken = false, timed_out = false, exited = false;
    int status = 0;
    char chunk[65536];
    while (!ended && !broken) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p { fds[0], POLLIN, 0 };
        const int ready = ::poll(&p, 1, int(std::min<int64_t>(left.count(), kPollSliceMs)));
        if (ready < 0 && errno != EINTR) {
            broken = true;
            break;
        }
        if (ready > 0) {
            const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                break; // the child closed its end
            buf.append(chunk, size_t(n));
            if (buf.size() > kMaxAnswerBytes) {
                broken = true;
                break;
            }
            // Apply every complete part.
            size_t used = 0;
            while (buf.size() - used >= 5) {
                uint32_t len;
                std::memcpy(&len, buf.data() + used + 1, 4);
                // An incomplete part stays in buf until more arrives: a header announcing 100
                // bytes waits until 105 are there.
                if (buf.size() - used - 5 < len)
                    break;
                if (!apply(r, uint8_t(buf[used]), std::string_view(buf).substr(used + 5, len), ended)) {
                    broken = true;
                    break;
                }
                used += 5 + len;
            }
            buf.erase(0, used);
        } else if (!exited) {
            // Another fork of this process may hold our pipe open; the child's
            // own end is what counts.
            const pid_t w = ::waitpid(pid, &status, WNOHANG);
            // The exit status is now collected, so waitpid must not be called again below.
            if (w == pid) {
                exited = true;
                // Read what is still in the pipe before deciding.
                pollfd again { fds[0], POLLIN, 0 };
                if (::poll(&again, 1, 0) <= 0)
                    break;
            }
        } else {
            // The child is gone and the pipe is empty, so nothing more can come.
            break;
        }
    }
    ::close(fds[0]);
    // The child must be waited for, or it stays a zombie. After the closing part it is about to
    // exit by itself; otherwise it is killed first so that the wait cannot hang.
    if (!exited) {
        if (!ended)
            ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // A malformed or oversized answer is reported as Crashed too. If opening had succeeded, the
    // status stays Read and the parts received are kept; otherwise the result becomes Failed.
    if (!ended) {
        r.fault = timed_out ? PdfImportRead::Fault::TimedOut : PdfImportRead::Fault::Crashed;
        if (r.status != PdfImportRead::Status::Read) {
            r.status = PdfImportRead::Status::Failed;
            r.error = PdfError::of(PdfErrorKind::Invalid);
        }
    }
    return r;
}

} // namespace pdf
