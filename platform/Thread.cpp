/*
 * Wraps pthreads so that a thread gets a name, a stack size and an owner. spawn puts name and body
 * in a heap-allocated Start, and the new thread's trampoline takes it over, names itself and runs
 * the body. A Thread holds at most one claim on its handle, tracked by m_joinable, which join,
 * detach or a move gives up; dropping a joinable Thread detaches it and leaves it running.
 */
#include "platform/Thread.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

std::string thread_name_fit(std::string_view name)
{
    if (name.size() <= 15)
        return std::string(name);
    std::size_t cut = 15;
    // name[cut] is the first byte dropped. If it is a continuation byte, the cut would split a
    // character: after 14 ASCII letters, a two-byte letter sits at 14 and 15, so cut goes to 14.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) >> 6) == 2)
        --cut;
    return std::string(name.substr(0, cut));
}

void lower_current_thread_priority()
{
    // On Linux the nice value belongs to the thread named by its id.
    constexpr int GIVE_WAY = 10;
    const auto self = static_cast<id_t>(gettid());
    // -1 is also a valid nice value, so only errno tells a failure.
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, self);
    if (now == -1 && errno != 0)
        return;
    (void)setpriority(PRIO_PROCESS, self, std::min(19, now + GIVE_WAY));
}

void set_current_thread_name(std::string_view name)
{
    pthread_setname_np(pthread_self(), thread_name_fit(name).c_str());
}

namespace {
struct Start {
    std::string name;
    std::function<void()> body;
};
void* trampoline(void* arg)
{
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    set_current_thread_name(start->name);
    start->body();
    return nullptr;
}
} // namespace

Thread::Thread(Thread&& o) noexcept
    : m_handle(o.m_handle)
    , m_joinable(o.m_joinable)
{
    o.m_joinable = false;
}

Thread& Thread::operator=(Thread&& o) noexcept
{
    if (this != &o) {
        detach();
        m_handle = o.m_handle;
        m_joinable = o.m_joinable;
        o.m_joinable = false;
    }
    return *this;
}

Thread::~Thread() { detach(); }

Result<Thread, std::string> Thread::spawn(std::string_view name, std::size_t stack_bytes, std::function<void()> body)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes);
    auto* start = new Start { std::string(name), std::move(body) };
    pthread_t handle;
    int rc = pthread_create(&handle, &attr, trampoline, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // Without a new thread nobody else would free start.
        delete start;
        return err(std::string(std::strerror(rc)));
    }
    Thread t;
    t.m_handle = handle;
    t.m_joinable = true;
    return t;
}

void Thread::join()
{
    if (m_joinable) {
        pthread_join(static_cast<pthread_t>(m_handle), nullptr);
        m_joinable = false;
    }
}

void Thread::detach()
{
    if (m_joinable) {
        pthread_detach(static_cast<pthread_t>(m_handle));
        m_joinable = false;
    }
}

} // namespace platform
