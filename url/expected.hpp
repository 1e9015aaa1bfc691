// talvoro::url::expected / unexpected: std::expected and std::unexpected wherever the standard
// library has them (GCC 12's libstdc++ in C++23 mode, the project's compiler), so the API is
// std::expected there.
//
// clang 14 (used for the libFuzzer build and by clang-tidy 14) cannot compile libstdc++'s
// <expected>, which needs C++20 conditionally trivial special members. For it this header
// supplies the small subset of std::expected the library and its tests use, with the same
// spelling and meaning; value() there aborts instead of throwing, since the library never throws.
#pragma once

#include <version>

#if defined(__cpp_lib_expected)

#include <expected>

namespace talvoro::url {
template <class T, class E>
using expected = std::expected<T, E>;
using std::unexpected;
}  // namespace talvoro::url

#else  // no std::expected

#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace talvoro::url {

template <class E>
class unexpected {
 public:
  template <class G = E>
  requires std::is_constructible_v<E, G>
  constexpr explicit unexpected(G&& error) : error_(std::forward<G>(error)) {}
  constexpr const E& error() const& { return error_; }
  constexpr E& error() & { return error_; }
  constexpr E&& error() && { return std::move(error_); }

 private:
  E error_;
};

template <class E>
unexpected(E) -> unexpected<E>;

namespace expected_detail {
template <class U>
struct is_unexpected : std::false_type {};
template <class E>
struct is_unexpected<unexpected<E> > : std::true_type {};
}  // namespace expected_detail

template <class T, class E>
class expected {
 public:
  constexpr expected() requires std::is_default_constructible_v<T>
      : state_(std::in_place_index<0>) {}
  template <class U = T>
  requires(
      std::is_constructible_v<T, U> && !std::is_same_v<std::remove_cvref_t<U>, expected> &&
      !expected_detail::is_unexpected<std::remove_cvref_t<U> >::value) constexpr expected(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
  constexpr expected(const unexpected<G>& e) : state_(std::in_place_index<1>, e.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& e) : state_(std::in_place_index<1>, std::move(e).error()) {}

  constexpr bool has_value() const { return state_.index() == 0; }
  constexpr explicit operator bool() const { return has_value(); }
  constexpr const T& operator*() const& { return *std::get_if<0>(&state_); }
  constexpr T& operator*() & { return *std::get_if<0>(&state_); }
  constexpr T&& operator*() && { return std::move(*std::get_if<0>(&state_)); }
  constexpr const T* operator->() const { return std::get_if<0>(&state_); }
  constexpr T* operator->() { return std::get_if<0>(&state_); }
  constexpr const T& value() const& {
    if (!has_value()) std::abort();
    return **this;
  }
  constexpr const E& error() const& { return *std::get_if<1>(&state_); }
  constexpr E& error() & { return *std::get_if<1>(&state_); }
  constexpr E&& error() && { return std::move(*std::get_if<1>(&state_)); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class expected<void, E> {
 public:
  constexpr expected() = default;
  template <class G>
  constexpr expected(const unexpected<G>& e) : error_(std::in_place, e.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& e) : error_(std::in_place, std::move(e).error()) {}

  constexpr bool has_value() const { return !error_.has_value(); }
  constexpr explicit operator bool() const { return has_value(); }
  constexpr const E& error() const& { return *error_; }
  constexpr E& error() & { return *error_; }
  constexpr E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace talvoro::url

#endif  // __cpp_lib_expected
