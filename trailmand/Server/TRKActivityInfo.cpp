#include "trailmand/Server/TRKActivityInfo.h"

#include <fmt/format.h>

namespace trailmand {

std::string TRKActivityInfo::logString() const {
    return fmt::format("{} type={} {} title=\"{}\"", uuid.string(), type, typeIdentifier.value_or("-"),
                       title.value_or(""));
}

std::optional<int64_t> TRKOptionInteger(const kestros::plist::Value& options, const char* key) {
    const kestros::plist::Value* v = options.isDictionary() ? options.get(key) : nullptr;
    if (!v) return std::nullopt;
    if (v->isBool()) return v->boolValue() ? 1 : 0;
    if (v->isNumber()) return v->asInt64();
    return std::nullopt;
}

bool TRKOptionIsTrue(const kestros::plist::Value& options, const char* key) {
    return TRKOptionInteger(options, key).value_or(0) != 0;
}

}  // namespace trailmand
