#pragma once

// Codecs for interfaces whose arguments may be absent and for error objects. An absent value
// travels as null. An error travels as a dictionary {"domain", "code", "userInfo", "underlying"}
// so that a peer of another program reads it without our types; a malformed one does not decode
// and the call is dropped like any other undecodable call.

#include <optional>

#include "kestros/base/Error.h"
#include "kestros/qpc/Interface.h"

namespace kestros::qpc {

ObjectPtr errorToObject(const Error& error);
// nullopt when the object is not a well-formed error dictionary.
std::optional<Error> errorFromObject(const ObjectPtr& object);

namespace detail {

template <>
struct Codec<Error> {
    static ObjectPtr encode(const Error& v) { return errorToObject(v); }
    static std::optional<Error> decode(const ObjectPtr& o, const AllowedClasses&) { return errorFromObject(o); }
};

template <class T>
struct Codec<std::optional<T>> {
    static ObjectPtr encode(const std::optional<T>& v) { return v ? Codec<T>::encode(*v) : Object::null(); }
    static std::optional<std::optional<T>> decode(const ObjectPtr& o, const AllowedClasses& allowed) {
        if (o->type() == Type::Null) return std::optional<T>();
        auto v = Codec<T>::decode(o, allowed);
        if (!v) return std::nullopt;
        return std::optional<T>(std::move(*v));
    }
};

}  // namespace detail
}  // namespace kestros::qpc
