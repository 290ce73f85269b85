// From a value known only at run time to a template argument, once per frame or row: the
// pixel loops below are then compiled once per combination, without a branch per pixel.
//
//   qel::withConstant<4, 3>(bytesPerPixel, [&](auto bpp) { fadeRows<bpp>(...); });
//
// The callable receives std::integral_constant<T, v>, whose value converts to a constant
// expression. Choices are tried in order; the last one stands for every other value, so a
// choice list covers its domain the way an if/else chain does.
#pragma once

#include <type_traits>
#include <utility>

namespace qel {

template <auto Choice, auto... Others, typename Value, typename F>
decltype(auto) withConstant(const Value& value, F&& f) {
  if constexpr (sizeof...(Others) == 0) {
    (void)value;
    return std::forward<F>(f)(std::integral_constant<decltype(Choice), Choice>{});
  } else {
    if (value == Choice) {
      return std::forward<F>(f)(std::integral_constant<decltype(Choice), Choice>{});
    }
    return withConstant<Others...>(value, std::forward<F>(f));
  }
}

// Both values of a flag.
template <typename F>
decltype(auto) withFlag(bool value, F&& f) {
  return withConstant<true, false>(value, std::forward<F>(f));
}

}  // namespace qel
