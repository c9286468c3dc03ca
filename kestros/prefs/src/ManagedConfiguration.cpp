/*
 * Keeps single settings in one managed-layer property list, at the path managedPath() gives for
 * kEffectiveSettingsDomain. Nothing is cached: a reader loads the whole file on each call, and the
 * writer loads it, changes one key, replaces the file atomically and then posts a notification.
 * The bool functions are a three-state view of the same file, in which kBoolUnset stands for a
 * setting that is absent.
 */
#include "kestros/prefs/ManagedConfiguration.h"

#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Files.h"

namespace kestros::prefs::mdm {

namespace {

// Only the managed layer counts: an application-domain file of the same name is anyone's to write.
plist::Dictionary readManaged(const std::filesystem::path& path) {
    // A missing, undecodable or non-dictionary file comes back as an empty dictionary, so to a
    // reader it looks the same as a file without the setting.
    if (auto bytes = root::readFile(path)) {
        if (auto v = plist::decode(std::string_view(*bytes)); v && v->isDictionary()) return plist::Dictionary(*v);
    }
    return {};
}

}  // namespace

BoolValue effectiveBoolValue(std::string_view setting) {
    auto path = managedPath(kEffectiveSettingsDomain);
    if (!path) return kBoolUnset;
    plist::Dictionary d = readManaged(*path);
    const plist::Value* v = d.get(setting);
    if (!v) return kBoolUnset;
    if (v->isBool()) return v->boolValue() ? kBoolYes : kBoolNo;
    if (v->isNumber()) {
        // A number counts only when it equals kBoolYes or kBoolNo; a different one falls through
        // to kBoolUnset.
        int64_t n = v->asInt64();
        if (n == kBoolYes || n == kBoolNo) return BoolValue(n);
    }
    return kBoolUnset;
}

std::optional<plist::Value> effectiveValue(std::string_view setting) {
    auto path = managedPath(kEffectiveSettingsDomain);
    if (!path) return std::nullopt;
    plist::Dictionary d = readManaged(*path);
    const plist::Value* v = d.get(setting);
    if (!v) return std::nullopt;
    return *v;
}

Status setEffectiveValue(std::string_view setting, std::optional<plist::Value> value) {
    auto path = managedPath(kEffectiveSettingsDomain);
    if (!path) return path.error();
    plist::Dictionary d = readManaged(*path);
    if (value)
        d.set(std::string(setting), std::move(*value));
    else
        d.remove(setting);
    auto encoded = plist::encodeBinary(d.freeze());
    if (!encoded) return encoded.error();
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (auto st = root::writeFileAtomically(
            *path, std::string_view(reinterpret_cast<const char*>(encoded->data()), encoded->size()), 0644);
        !st)
        return st;
    // Posted after the file is in place, so an observer that reads at once finds the new value.
    notify::notify_post(kEffectiveSettingsChangedNotification);
    return {};
}

Status setEffectiveBoolValue(std::string_view setting, BoolValue value) {
    // kBoolUnset turns into nullopt, which removes the key instead of storing a third state.
    return setEffectiveValue(setting, value == kBoolUnset ? std::nullopt : std::optional<plist::Value>(plist::Value(value == kBoolYes)));
}

}  // namespace kestros::prefs::mdm
