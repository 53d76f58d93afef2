#include "app/ipc/Runtime.h"

#include <algorithm>
#include <future>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace app::ipc {

struct Runtime::Pools {
    boost::asio::thread_pool tasks { std::max(4u, std::thread::hardware_concurrency()) };
    boost::asio::thread_pool blocking { 32 };
};

Runtime::Runtime()
    : m_pools(new Pools)
{
}

Runtime::~Runtime()
{
    m_pools->tasks.join();
    m_pools->blocking.join();
    delete m_pools;
}

Runtime& Runtime::shared()
{
    static Runtime* runtime = new Runtime; // never torn down: the process simply ends
    return *runtime;
}

void Runtime::spawn(std::function<void()> task) { boost::asio::post(m_pools->tasks, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> task) { boost::asio::post(m_pools->blocking, std::move(task)); }

void Runtime::drain()
{
    // thread_pool has no "wait for idle"; post a marker to each pool and wait for it.
    for (auto* pool : { &m_pools->tasks, &m_pools->blocking }) {
        std::promise<void> done;
        auto f = done.get_future();
        boost::asio::post(*pool, [&] { done.set_value(); });
        f.wait();
    }
}

} // namespace app::ipc
