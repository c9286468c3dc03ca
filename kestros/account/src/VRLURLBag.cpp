#include "kestros/account/VRLURLBag.h"

#include <algorithm>
#include <cctype>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/net/HttpReadStream.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::account {

namespace {

constexpr size_t kMaxBagBytes = 1 << 20;
constexpr size_t kMaxURLLength = 8192;

bool isURL(const std::string& text) {
    if (text.size() > kMaxURLLength) return false;
    auto lower = text.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.rfind("https://", 0) != 0 && lower.rfind("http://", 0) != 0) return false;
    return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

}  // namespace

VRLURLBag& VRLURLBag::sharedBag() {
    static VRLURLBag* bag = [] {
        auto* b = new VRLURLBag();
        registerSingletonReset([b] { b->reload(); });
        return b;
    }();
    return *bag;
}

Result<plist::Value> VRLURLBag::parseBagData(std::span<const uint8_t> bytes) {
    auto v = plist::decode(bytes);
    if (!v) return v.error();
    if (!v->isDictionary()) return Error("VRLURLBag", 1, "the URL bag is not a dictionary");
    plist::Dictionary kept;
    for (const auto& [key, value] : v->entries()) {
        if (!value.isString()) continue;
        if (key == VRLURLBagKeyQPNEnvironment || isURL(value.stringValue())) kept.set(key, value);
    }
    return kept.freeze();
}

const plist::Value& VRLURLBag::entries() {
    if (loaded_) return entries_;
    loaded_ = true;
    entries_ = plist::Value::dictionary({});
    const auto path = root::path(kVRLURLBagPath);
    auto bytes = root::readFile(path, kMaxBagBytes);
    if (!bytes) {
        log::message(log::kNotice, "No URL bag at {}", kVRLURLBagPath);
        return entries_;
    }
    auto parsed = parseBagData(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
    if (!parsed) {
        log::message(log::kErr, "Ignoring the URL bag at {}: {}", kVRLURLBagPath, parsed.error().description());
        return entries_;
    }
    entries_ = *parsed;
    return entries_;
}

std::optional<std::string> VRLURLBag::_urlAtKey(const std::string& key) {
    if (key == VRLURLBagKeyQPNEnvironment) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    return entries().getString(key);
}

std::optional<std::string> VRLURLBag::stringAtKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries().getString(key);
}

bool VRLURLBag::isIdentityServerURL(const std::string& url) {
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    const auto target = net::Url::parse(url);
    if (!target || !target->isHttps() || target->host.empty()) return false;
    const auto host = lower(target->host);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, value] : entries().entries()) {
        if (key == VRLURLBagKeyQPNEnvironment || !value.isString()) continue;
        const auto named = net::Url::parse(value.stringValue());
        if (named && lower(named->host) == host) return true;
    }
    return false;
}

std::string VRLURLBag::keyForEscapeHatchURL() { return VRLURLBagKeyEscapeHatchURL; }

bool VRLURLBag::looksLikeRecalloURLKey(const std::string& key) { return key.rfind("Recallo", 0) == 0; }

void VRLURLBag::reload() {
    std::lock_guard<std::mutex> lock(mutex_);
    loaded_ = false;
    entries_ = plist::Value();
}

Status VRLURLBag::writeBag(const plist::Value& dictionary) {
    if (!dictionary.isDictionary()) return Error("VRLURLBag", 1, "the URL bag is not a dictionary");
    auto xml = plist::encodeXml(dictionary);
    if (!xml) return xml.error();
    const auto path = root::path(kVRLURLBagPath);
    KESTROS_RETURN_IF_ERROR(root::createDirectories(path.parent_path()));
    KESTROS_RETURN_IF_ERROR(root::writeFileAtomically(path, *xml));
    sharedBag().reload();
    return {};
}

}  // namespace kestros::account
