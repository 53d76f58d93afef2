/*
 * Holds either a value or an error in one object. Err marks a failure, so err(x) converts to a
 * Result whose error type can be built from x, whatever its value type; that is how ZB_TRY passes
 * an error out of a function returning something else. The general template keeps both in a
 * variant, the void one just an optional error. Callers check ok() before value() or error().
 */
#pragma once
// Errors are values: a function that can fail returns Result<T, E>, and callers
// pass failures up with ZB_TRY instead of nesting ifs.

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

template <class E>
struct Err {
    E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e)
{
    return Err<std::decay_t<E>> { std::forward<E>(e) };
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    // Lets a function return a plain value. The second condition keeps this template from taking
    // over copying and moving of a Result.
    template <class U = T>
        requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::decay_t<U>, Result>)
    Result(U&& v)
        : m_v(std::in_place_index<0>, std::forward<U>(v))
    {
    }
    // Index 1 is named explicitly, so T and E may be the same type, as in a Result of two strings.
    template <class F>
        requires std::is_constructible_v<E, F&&>
    Result(Err<F> e)
        : m_v(std::in_place_index<1>, std::move(e.error))
    {
    }

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Asserts success; with assertions compiled out, std::get still throws std::bad_variant_access
    // on a failed result.
    T& value() &
    {
        assert(ok());
        return std::get<0>(m_v);
    }
    const T& value() const&
    {
        assert(ok());
        return std::get<0>(m_v);
    }
    T&& value() &&
    {
        assert(ok());
        return std::get<0>(std::move(m_v));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() &
    {
        assert(!ok());
        return std::get<1>(m_v);
    }
    const E& error() const&
    {
        assert(!ok());
        return std::get<1>(m_v);
    }
    E&& error() &&
    {
        assert(!ok());
        return std::get<1>(std::move(m_v));
    }

    // Copies the held value, or converts the fallback to T; the Result itself stays unchanged.
    template <class U>
    T value_or(U&& fallback) const&
    {
        return ok() ? std::get<0>(m_v) : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, E> m_v;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    // No stored error means success, so return {} reports success.
    Result() = default;
    template <class F>
        requires std::is_constructible_v<E, F&&>
    Result(Err<F> e)
        : m_e(std::move(e.error))
    {
    }

    bool ok() const { return !m_e.has_value(); }
    explicit operator bool() const { return ok(); }
    // Yields nothing, but lets ZB_TRY treat both templates alike.
    void value() const { assert(ok()); }

    E& error() &
    {
        assert(!ok());
        return *m_e;
    }
    const E& error() const&
    {
        assert(!ok());
        return *m_e;
    }
    E&& error() &&
    {
        assert(!ok());
        return std::move(*m_e);
    }

private:
    std::optional<E> m_e;
};

} // namespace platform

// Evaluates a Result; on failure returns its error from the enclosing function,
// otherwise yields the value. Uses a GNU statement expression (g++ and clang).
#define ZB_TRY(expr)                                                   \
    ({                                                                 \
        auto&& zb_try_result_ = (expr);                                \
        if (!zb_try_result_.ok())                                      \
            return ::platform::err(std::move(zb_try_result_).error()); \
        std::move(zb_try_result_).value();                             \
    })
