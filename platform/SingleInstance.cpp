/*
 * Makes one process per folder and name the primary and turns later ones into senders. acquire
 * tries an exclusive file lock: the winner binds a Unix socket and starts a thread that accepts
 * connections, the loser connects and sends its HandOver as a length-prefixed JSON body, then
 * waits for a one-byte reply. The lock alone decides the role; the socket only carries messages.
 * The destructor stops the thread, removes the socket and releases the lock, in that order.
 */
#include "platform/SingleInstance.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/Json.h"
#include "platform/Thread.h"

namespace platform {

namespace {

// send may take only part of the data, so the loop moves on by what was accepted. MSG_NOSIGNAL
// turns a closed peer into an error return instead of SIGPIPE, which would by default end the
// process.
bool write_all(int fd, const char* p, std::size_t n)
{
    while (n) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Reads exactly n bytes within the deadline.
bool read_exact(int fd, char* p, std::size_t n, int timeout_ms)
{
    while (n) {
        pollfd pfd { fd, POLLIN, 0 };
        int pr = ::poll(&pfd, 1, timeout_ms);
        if (pr <= 0)
            return false;
        ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Puts the length before the body as four bytes, lowest first: 300 is 0x12C and goes out as 2C 01
// 00 00.
std::string frame(const std::string& body)
{
    std::string out(4, '\0');
    auto n = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return out + body;
}

sockaddr_un address_of(const std::filesystem::path& p)
{
    sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, p.c_str(), sizeof(a.sun_path) - 1);
    return a;
}

} // namespace

std::string encode_hand_over(const HandOver& h)
{
    Json j = { { "args", h.args }, { "cwd", h.cwd } };
    return json_write(j);
}

Result<HandOver, std::string> decode_hand_over(std::string_view bytes)
{
    auto j = json_read_strict(bytes);
    if (!j.ok())
        return err(j.error().message);
    const Json& v = j.value();
    if (!v.is_object() || !v.contains("args") || !v["args"].is_array() || !v.contains("cwd") || !v["cwd"].is_string())
        return err(std::string("not a hand-over"));
    HandOver h;
    // One argument that is not a string rejects the whole message.
    for (const auto& a : v["args"]) {
        if (!a.is_string())
            return err(std::string("not a hand-over"));
        h.args.push_back(a.get<std::string>());
    }
    h.cwd = v["cwd"].get<std::string>();
    return h;
}

struct SingleInstance::Listener {
    std::atomic<bool> stop { false };
    Thread thread;
};

SingleInstance::~SingleInstance()
{
    if (m_listener) {
        // stop is set before the shutdown so that the accept it wakes finds the flag and the loop
        // ends. The join comes before the close because the thread still uses the descriptor.
        // Destroying the object from inside on_message would make the thread join itself.
        m_listener->stop = true;
        if (m_listen_fd >= 0)
            ::shutdown(m_listen_fd, SHUT_RDWR);
        m_listener->thread.join();
    }
    // The socket file goes while the lock is still held; after the release, a new primary might
    // already have bound its own socket under this path.
    if (m_listen_fd >= 0) {
        ::close(m_listen_fd);
        ::unlink(m_socket_path.c_str());
    }
    if (m_lock_fd >= 0)
        ::close(m_lock_fd);
}

Result<std::pair<SingleInstance::Role, std::unique_ptr<SingleInstance>>, std::string> SingleInstance::acquire(
    const std::filesystem::path& folder, const std::string& name, const HandOver& mine,
    std::function<void(HandOver)> on_message)
{
    auto lock_path = folder / (name + ".lock");
    auto socket_path = folder / (name + ".sock");
    // sun_path holds 108 bytes on Linux with the terminator, so 107 bytes pass and 108 are
    // refused.
    if (socket_path.native().size() >= sizeof(sockaddr_un {}.sun_path))
        return err("socket path too long: " + socket_path.string());
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0)
        return err("cannot open " + lock_path.string() + ": " + std::strerror(errno));

    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_fd);
        // Another instance runs: hand over and end.
        auto addr = address_of(socket_path);
        // The primary takes the lock before it listens, so an early connect can fail; the retries
        // span about one second (40 x 25 ms).
        for (int attempt = 0; attempt < 40; ++attempt) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                auto msg = frame(encode_hand_over(mine));
                char ack = 0;
                bool ok = write_all(fd, msg.data(), msg.size()) && read_exact(fd, &ack, 1, 10000);
                ::close(fd);
                (void)ok;
                return std::make_pair(Role::HandedOver, std::unique_ptr<SingleInstance>());
            }
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return std::make_pair(Role::HandedOver, std::unique_ptr<SingleInstance>());
    }

    std::unique_ptr<SingleInstance> self(new SingleInstance);
    self->m_lock_fd = lock_fd;
    self->m_socket_path = socket_path;
    ::unlink(socket_path.c_str()); // left by a process that ended without cleaning up
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto addr = address_of(socket_path);
    // bind creates the socket file under the current umask, so group and others are shut out from
    // the start.
    mode_t old = ::umask(0077);
    int brc = fd < 0 ? -1 : ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (brc != 0 || ::listen(fd, 8) != 0) {
        std::string why = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return err("cannot listen on " + socket_path.string() + ": " + why);
    }
    self->m_listen_fd = fd;
    self->m_listener = std::make_unique<Listener>();
    auto* listener = self->m_listener.get();
    auto spawned = Thread::spawn("single-instance", kBackgroundStack, [fd, listener, on_message] {
        while (!listener->stop) {
            int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR)
                    continue;
                if (listener->stop)
                    break;
                // An accept error that is not a stop request, such as too many open files, is
                // retried after a pause instead of spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            ucred cred {};
            socklen_t len = sizeof cred;
            // The kernel supplies the peer's user id; a connection from another user is closed
            // without being read.
            bool same_user = ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
            char head[4];
            if (same_user && read_exact(c, head, 4, 10000)) {
                std::uint32_t n = 0;
                for (int i = 0; i < 4; ++i)
                    n |= static_cast<std::uint32_t>(static_cast<unsigned char>(head[i])) << (8 * i);
                if (n <= kHandOverMaxBytes) {
                    std::string body(n, '\0');
                    if (read_exact(c, body.data(), n, 10000)) {
                        auto h = decode_hand_over(body);
                        char ack = 1;
                        // The reply goes out before on_message runs, so the sender does not wait
                        // for the handler; it is sent even if decoding failed.
                        write_all(c, &ack, 1);
                        if (h.ok())
                            on_message(std::move(h).value());
                    }
                }
            }
            ::close(c);
        }
    });
    // Returning here destroys self, which closes the socket and frees the lock; its Thread was
    // never started, so the join does nothing.
    if (!spawned.ok())
        return err("failed to spawn thread");
    self->m_listener->thread = std::move(spawned).value();
    return std::make_pair(Role::Primary, std::move(self));
}

} // namespace platform
