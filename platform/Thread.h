#pragma once
// Named threads with a chosen stack size. Linux allows 15 bytes of name;
// longer names are shortened, never refused.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace platform {

inline constexpr std::size_t kBackgroundStack = 2 * 1024 * 1024;

// The longest prefix of name that fits 15 bytes without cutting a UTF-8 sequence.
std::string thread_name_fit(std::string_view name);
void set_current_thread_name(std::string_view name);
// For bulk background work (imports): the calling thread gives way to the
// window's commands when the processors are busy. A thread cannot take that
// back, so only threads that end with their work call it.
void lower_current_thread_priority();

// Starts a detached thread; joinable == true gives a handle to join().
class Thread {
public:
    Thread() = default;
    Thread(Thread&&) noexcept;
    Thread& operator=(Thread&&) noexcept;
    ~Thread();

    static Result<Thread, std::string> spawn(std::string_view name, std::size_t stack_bytes, std::function<void()> body);
    void join();
    void detach();
    bool joinable() const { return m_joinable; }

private:
    unsigned long m_handle = 0;
    bool m_joinable = false;
};

} // namespace platform
