/*
 * Holds either a value or an error in one object, so a function can return both outcomes by value.
 * A failure starts as an `unexpected`, whose error is moved into the `expected` that the function
 * returns; the void form keeps only a flag and the error.
 */
#pragma once
// Minimal expected<T, E> for compilers whose standard library lacks a usable <expected>.
#include <type_traits>
#include <utility>
#include <variant>

namespace sv_fallback {

template <class E>
class unexpected {
public:
    explicit unexpected(E e) : error_(std::move(e)) {}
    const E& error() const& { return error_; }
    E& error() & { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_;
};

template <class T, class E>
class expected {
public:
    using value_type = T;
    using error_type = E;
    // Default construction is success with a default T, so `return {}` never means failure.
    expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
    // clang-format 14 cannot lay out a requires clause.
    // clang-format off
    template <class U = T>
        requires std::is_constructible_v<T, U&&> &&
                 (!std::is_same_v<std::remove_cvref_t<U>, expected>) &&
                 (!std::is_same_v<std::remove_cvref_t<U>, unexpected<E>>)
    expected(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
    // clang-format on
    template <class G>
    expected(unexpected<G> u) : v_(std::in_place_index<1>, std::move(u).error()) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    // std::get checks the state: reading the value of a failure, or the error of a success, throws
    // std::bad_variant_access.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    template <class U>
    T value_or(U&& other) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(other));
    }

private:
    // Reached by index, not by type, because T and E may be the same, as in a Result of
    // std::string.
    std::variant<T, E> v_;
};

template <class E>
class expected<void, E> {
public:
    expected() = default;
    template <class G>
    expected(unexpected<G> u) : error_(std::move(u).error()), ok_(false) {}
    bool has_value() const { return ok_; }
    explicit operator bool() const { return ok_; }
    void value() const {}
    const E& error() const& { return error_; }

private:
    // Default-constructed on success, so E needs a default constructor.
    E error_{};
    bool ok_ = true;
};

} // namespace sv_fallback
