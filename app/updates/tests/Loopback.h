/*
 * Answers the requests of the update tests from one background thread, which takes connections one
 * after another and looks the path up in a route table. Tests add routes and read the hit counts
 * and the last user agent from their own thread, so one mutex guards all three. The constructor
 * starts the thread once the socket listens, and the destructor joins it before closing that
 * socket.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the update tests: fixed answers by
// path, one request per connection.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace app::updates::testing {

class LoopbackServer {
public:
    struct Response {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };

    LoopbackServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 16);
        // The port was left at 0, so the system picked a free one; it is read back here for
        // base().
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~LoopbackServer()
    {
        // The thread sees the flag after at most one 50 ms poll when idle. The join comes first
        // because the thread still uses m_fd.
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }

    void route(const std::string& path, Response r)
    {
        std::lock_guard lock(m_mutex);
        m_routes[path] = std::move(r);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string url(const std::string& path) const { return base() + path; }
    int hits(const std::string& path)
    {
        std::lock_guard lock(m_mutex);
        // An unknown path gets a new entry of 0, so this lookup needs a non-const map.
        return m_hits[path];
    }
    std::string last_user_agent()
    {
        std::lock_guard lock(m_mutex);
        return m_agent;
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd p { m_fd, POLLIN, 0 };
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            answer(c);
            ::close(c);
        }
    }
    void answer(int c)
    {
        std::string req;
        char buf[4096];
        // Reads up to the blank line after the headers. A client that closes earlier gets no
        // answer and counts no hit.
        while (req.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            req.append(buf, static_cast<std::size_t>(n));
        }
        auto sp1 = req.find(' ');
        auto sp2 = req.find(' ', sp1 + 1);
        // For "GET /feed HTTP/1.1" the spaces are at 3 and 9, so five characters from position 4
        // give "/feed".
        std::string path = req.substr(sp1 + 1, sp2 - sp1 - 1);
        Response r { 404, "not here", {} };
        {
            std::lock_guard lock(m_mutex);
            ++m_hits[path];
            if (auto ua = req.find("User-Agent: "); ua != std::string::npos)
                m_agent = req.substr(ua + 12, req.find("\r\n", ua) - ua - 12);
            // Copying the answer lets the sending below run without the mutex.
            if (auto it = m_routes.find(path); it != m_routes.end())
                r = it->second;
        }
        std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Length: " + std::to_string(r.body.size())
            + "\r\nConnection: close\r\n";
        for (const auto& [k, v] : r.headers)
            out += k + ": " + v + "\r\n";
        out += "\r\n" + r.body;
        std::size_t done = 0;
        while (done < out.size()) {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client
            // that hung up into an error instead of a signal that would end the test program.
            ssize_t n = ::send(c, out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }

    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
    std::mutex m_mutex;
    std::map<std::string, Response> m_routes;
    std::map<std::string, int> m_hits;
    std::string m_agent;
};

} // namespace app::updates::testing
