#pragma once
// Shared pieces of the reading-state and annotation tests.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "Fixture.h"
#include "platform/Result.h"

namespace library::test {

template <class E>
std::string error_text(const E& e)
{
    if constexpr (std::is_same_v<E, LibraryError>)
        return display_library_error(e);
    else if constexpr (requires { e.message; })
        return e.message;
    else
        return "failed";
}

// The value of any result; a failure throws, so the test stops with its text.
template <class T, class E>
T must(platform::Result<T, E> r)
{
    if (!r.ok())
        throw std::runtime_error(error_text(r.error()));
    if constexpr (!std::is_void_v<T>)
        return std::move(r).value();
}

// Sets TZ for one scope and puts the previous value back.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope()
    {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    std::optional<std::string> m_old;
};

} // namespace library::test
