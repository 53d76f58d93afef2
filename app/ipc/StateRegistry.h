#pragma once
// Typed shared state records: each type registered once at start-up and then
// reached by type from any thread.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace app::ipc {

template <class T>
constexpr std::string_view type_name()
{
    std::string_view p = __PRETTY_FUNCTION__;
    auto start = p.find("T = ") + 4;
    auto end = p.find_first_of(";]", start);
    return p.substr(start, end - start);
}

class StateRegistry {
public:
    // Registering a type twice is a programming error and stops the process.
    template <class T>
    void manage(std::shared_ptr<T> value)
    {
        if (!try_manage(std::move(value)))
            die("state for type '" + std::string(type_name<T>()) + "' is already being managed");
    }

    // Registers unless the type is already there; the new value is then discarded.
    template <class T>
    bool try_manage(std::shared_ptr<T> value)
    {
        std::lock_guard lock(m_mutex);
        return m_states.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
    }

    template <class T>
    T& state()
    {
        T* found = try_state<T>();
        if (!found)
            die("state() called before manage() for " + std::string(type_name<T>()));
        return *found;
    }

    template <class T>
    T* try_state()
    {
        std::lock_guard lock(m_mutex);
        auto it = m_states.find(std::type_index(typeid(T)));
        return it == m_states.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    [[noreturn]] static void die(const std::string& message)
    {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
        std::abort();
    }

    std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

} // namespace app::ipc
