#pragma once

// Mapping a list through a function that may give nothing: the transit texts and shields are
// built this way from the route's lists, where an element without a result is left out.

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace peltomaps {

// The results of fn(element, index) that are not empty, in order; nothing for no list. The
// function answers an optional or a pointer-like value (empty: left out).
template <class T, class Fn>
auto MapsMap(const std::vector<T>* array, Fn&& fn) {
    using R = std::decay_t<std::invoke_result_t<Fn&, const T&, size_t>>;
    using Element = std::decay_t<decltype(*std::declval<R>())>;
    constexpr bool kOptional = std::is_same_v<R, std::optional<Element>>;
    using Out = std::conditional_t<kOptional, Element, R>;
    std::optional<std::vector<Out>> out;
    if (!array) return out;
    out.emplace();
    out->reserve(array->size());
    for (size_t i = 0; i < array->size(); ++i) {
        R r = fn((*array)[i], i);
        if (!r) continue;
        if constexpr (kOptional) out->push_back(std::move(*r));
        else out->push_back(std::move(r));
    }
    return out;
}

template <class T, class Fn>
auto MapsMap(const std::vector<T>& array, Fn&& fn) {
    return *MapsMap(&array, std::forward<Fn>(fn));
}

}  // namespace peltomaps
