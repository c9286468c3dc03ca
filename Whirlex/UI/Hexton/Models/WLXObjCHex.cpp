/*
 * Compares, prints and archives a hex cell. Encoding writes q and r as two 32-bit integers, and
 * both decode methods read them back through decodedHex, differing just in the class they build.
 */
#include "Whirlex/UI/Hexton/Models/WLXObjCHex.h"

#include <mutex>

namespace whirlex {

// The class test is put to this object and precedes the cell test; null is unequal.
bool WLXObjCHex::isEqual(const WLXObjCHex* other) const {
    if (other == this) return true;
    if (!other || !isKindOfMyClass(*other)) return false;
    return other->r() == r() && other->q() == q();
}

std::string WLXObjCHex::description() const {
    return "hex{" + std::to_string(hex_.q) + "," + std::to_string(hex_.r) + "}";
}

void WLXObjCHex::encodeWithCoder(kestros::plist::Archiver& coder) const {
    coder.encodeInt("q", int32_t(hex_.q));
    coder.encodeInt("r", int32_t(hex_.r));
}

namespace {
// For example, a stored 4294967297 (2^32 + 1) reads as 1, and 4294967295 as -1.
WLX::Hex decodedHex(kestros::plist::Unarchiver& coder) {
    // Archives hold 32-bit integers; a wider value keeps its low 32 bits, as a 32-bit read would.
    return {int32_t(uint32_t(uint64_t(coder.decodeInt("q").value_or(0)))),
            int32_t(uint32_t(uint64_t(coder.decodeInt("r").value_or(0))))};
}
}  // namespace

kestros::Result<std::shared_ptr<WLXObjCHex>> WLXObjCHex::decode(kestros::plist::Unarchiver& coder) {
    return std::make_shared<WLXObjCHex>(decodedHex(coder));
}

kestros::Result<std::shared_ptr<WLXHexPoint>> WLXHexPoint::decode(kestros::plist::Unarchiver& coder) {
    return std::make_shared<WLXHexPoint>(decodedHex(coder));
}

// The once flag makes repeated and concurrent calls harmless, so callers need not coordinate.
void WLXObjCHex::registerClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::plist::registerArchivableClass<WLXObjCHex>(WLXObjCHex::kClassName);
        kestros::plist::registerArchivableClass<WLXHexPoint>(WLXHexPoint::kClassName);
    });
}

}  // namespace whirlex
