/*
 * Translates between the QPC object tree and property-list values, in both directions, by walking
 * containers recursively. Going to a property list can fail: toPlist reports an error when the top
 * object has no such form, while an unsupported object inside a container is logged and left out.
 * The way back has no failure result. Dates pass through a pair of helpers that shift between
 * nanoseconds and absolute seconds.
 */
#include "kestros/qpc/Convert.h"

#include <cmath>

#include "kestros/log/Log.h"

namespace kestros::qpc {

namespace {
// Added on the way to nanoseconds and subtracted on the way back: absolute time 0 becomes
// 978307200000000000 ns.
constexpr double kSeconds2001 = 978307200.0;

std::optional<plist::Value> convert(const Object& o, int depth);

// Leaving a child out closes the gap: an array of 1, a connection and 2 becomes a two-element
// array, so positions can shift. The pointer must not be null, since it is dereferenced at once.
std::optional<plist::Value> convertChild(const ObjectPtr& o, int depth) {
    auto v = convert(*o, depth + 1);
    if (!v) KESTROS_LOG(log::kDebug, "qpc: a {} has no property-list form; left out", typeName(o->type()));
    return v;
}

std::optional<plist::Value> convert(const Object& o, int depth) {
    switch (o.type()) {
    case Type::Null: return plist::Value();
    case Type::Bool: return plist::Value(o.boolValue());
    case Type::Int64: return plist::Value::number(o.int64Value(), plist::NumberKind::LongLong);
    case Type::UInt64: return plist::Value::unsignedNumber(o.uint64Value(), plist::NumberKind::ULongLong);
    case Type::Double: return plist::Value(o.doubleValue());
    case Type::String: return plist::Value(o.stringValue());
    case Type::Data: return plist::Value::data(o.dataValue());
    case Type::Date: return plist::Value::date(absoluteTimeFromNanoseconds(o.dateValue()));
    // A UUID turns into plain text, so fromPlist later yields a string and not a UUID.
    case Type::UUID: return plist::Value(o.uuidValue().string());
    case Type::Array: {
        plist::Array a;
        for (const auto& e : o.elements())
            if (auto v = convertChild(e, depth)) a.append(std::move(*v));
        return std::move(a).freeze();
    }
    case Type::Dictionary: {
        plist::Dictionary d;
        for (const auto& [k, e] : o.entries())
            if (auto v = convertChild(e, depth)) d.set(k, std::move(*v));
        return std::move(d).freeze();
    }
    default: return std::nullopt;
    }
}
}  // namespace

int64_t nanosecondsFromAbsoluteTime(double absoluteTime) {
    double ns = std::round((absoluteTime + kSeconds2001) * 1e9);
    // Both tests are negated so that NaN, which fails every comparison, leaves here as INT64_MIN.
    // The bounds lie just inside the int64_t range, which keeps the cast below defined.
    if (!(ns > -9.2e18)) return INT64_MIN;
    if (!(ns < 9.2e18)) return INT64_MAX;
    return static_cast<int64_t>(ns);
}

// A double holds 53 bits, so large nanosecond counts are rounded and a round trip need not be
// exact.
double absoluteTimeFromNanoseconds(int64_t ns) { return double(ns) / 1e9 - kSeconds2001; }

ObjectPtr fromPlist(const plist::Value& v) {
    switch (v.type()) {
    case plist::Type::Null: return Object::null();
    case plist::Type::Bool: return Object::boolean(v.boolValue());
    case plist::Type::Number:
        if (plist::isFloatKind(v.numberKind())) return Object::real(v.asDouble());
        if (plist::isUnsignedKind(v.numberKind())) return Object::uint64(v.asUInt64());
        return Object::int64(v.asInt64());
    case plist::Type::String: return Object::string(v.stringValue());
    case plist::Type::Data: return Object::data(v.dataValue());
    case plist::Type::Date: return Object::date(nanosecondsFromAbsoluteTime(v.dateValue()));
    // A Uid comes back as an ordinary unsigned number, so its kind is lost in a round trip.
    case plist::Type::Uid: return Object::uint64(v.uidValue());
    case plist::Type::Array: {
        auto a = Object::array();
        for (const auto& e : v.elements()) a->append(fromPlist(e));
        return a;
    }
    case plist::Type::Dictionary: {
        auto d = Object::dictionary();
        for (const auto& [k, e] : v.entries()) d->set(k, fromPlist(e));
        return d;
    }
    }
    return Object::null();
}

Result<plist::Value> toPlist(const ObjectPtr& object) {
    // A null pointer is an error, whereas an object of type Null converts to a default
    // plist::Value.
    if (!object) return Error(Error::kCocoaDomain, 4864, "no object to convert");
    auto v = convert(*object, 0);
    if (!v) return Error(Error::kCocoaDomain, 4864, std::string("a QPC ") + typeName(object->type()) +
                                                        " has no property-list form");
    return std::move(*v);
}

}  // namespace kestros::qpc
