/*
 * Converts launch options to archive bytes and back; encodeWithCoder and decode have to agree on
 * the same two keys.
 */
#include "kestros/wlx/WLXSVeloraLaunchOptions.h"

#include <mutex>

namespace kestros::wlx {

namespace {
constexpr size_t kMaxArchive = 64 * 1024;
}

void WLXSVeloraLaunchOptions::encodeWithCoder(plist::Archiver& coder) const {
    coder.encodeString("bundleIdentifier", bundleIdentifier);
    coder.encodeBool("makeFrontmost", makeFrontmost);
}

Result<std::shared_ptr<WLXSVeloraLaunchOptions>> WLXSVeloraLaunchOptions::decode(plist::Unarchiver& coder) {
    auto o = std::make_shared<WLXSVeloraLaunchOptions>();
    // An absent identifier leaves the field at its default and an absent flag becomes false, so a
    // sparse archive still decodes.
    if (auto s = coder.decodeString("bundleIdentifier")) o->bundleIdentifier = *s;
    o->makeFrontmost = coder.decodeBool("makeFrontmost").value_or(false);
    return o;
}

Result<plist::Bytes> WLXSVeloraLaunchOptions::archived() const {
    return plist::archivedData(std::make_shared<WLXSVeloraLaunchOptions>(*this));
}

Result<std::shared_ptr<WLXSVeloraLaunchOptions>> WLXSVeloraLaunchOptions::unarchived(std::span<const uint8_t> bytes) {
    // Exactly 65536 bytes pass; one more is refused before the bytes are parsed.
    if (bytes.size() > kMaxArchive) return Error("com.quillon.whirlex", 1, "launch options too large");
    static std::once_flag once;
    // Registered ahead of unarchive, which is given the class by name; call_once keeps concurrent
    // first callers from registering twice.
    std::call_once(once, [] { plist::registerArchivableClass<WLXSVeloraLaunchOptions>(kClassName); });
    return plist::unarchive<WLXSVeloraLaunchOptions>(bytes, {kClassName});
}

}  // namespace kestros::wlx
