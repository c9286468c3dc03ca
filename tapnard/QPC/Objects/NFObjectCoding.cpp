#include "tapnard/QPC/Objects/NFObjectCoding.h"

#include <mutex>

#include "kestros/log/Log.h"
#include "kestros/plist/PlistError.h"
#include "tapnard/QPC/Objects/NFApplet.h"
#include "tapnard/QPC/Objects/NFHardwareBoosterInfo.h"
#include "tapnard/QPC/Objects/NFHardwareControllerInfo.h"
#include "tapnard/QPC/Objects/NFHardwareSecureElementInfo.h"

namespace tapnard {

using kestros::plist::Value;

void NFArchiveReader::wrongType(std::string_view key, const char* expected) {
    if (error_) return;
    error_ = kestros::plist::makeError(kestros::plist::ErrorCode::ArchiveInvalid,
                                       className_ + ": value for key \"" + std::string(key) + "\" is not " + expected);
}

// The nil object, which an archive may hold for none.
bool NFArchiveReader::isNil(std::string_view key) {
    auto o = coder_.decodeObject(key);
    return o.ok() && !*o;
}

std::optional<std::string> NFArchiveReader::string(std::string_view key) {
    if (!coder_.containsValue(key)) return std::nullopt;
    auto v = coder_.decodeValue(key);
    if (v && v->isString()) return v->stringValue();
    if (!v && isNil(key)) return std::nullopt;
    wrongType(key, "a string");
    return std::nullopt;
}

std::optional<Bytes> NFArchiveReader::data(std::string_view key) {
    if (!coder_.containsValue(key)) return std::nullopt;
    auto v = coder_.decodeValue(key);
    if (v && v->isData()) return v->dataValue();
    if (!v && isNil(key)) return std::nullopt;
    wrongType(key, "data");
    return std::nullopt;
}

std::optional<std::vector<std::string>> NFArchiveReader::strings(std::string_view key) {
    if (!coder_.containsValue(key)) return std::nullopt;
    auto v = coder_.decodeValue(key);
    if (v && v->isArray()) {
        std::vector<std::string> out;
        out.reserve(v->size());
        for (const auto& e : v->elements()) {
            if (!e.isString()) {
                wrongType(key, "an array of strings");
                return std::nullopt;
            }
            out.push_back(e.stringValue());
        }
        return out;
    }
    if (!v && isNil(key)) return std::nullopt;
    wrongType(key, "an array of strings");
    return std::nullopt;
}

int64_t NFArchiveReader::integer(std::string_view key) {
    if (!coder_.containsValue(key)) return 0;
    if (auto v = coder_.decodeInt(key)) return *v;
    wrongType(key, "an integer");
    return 0;
}

bool NFArchiveReader::boolean(std::string_view key) {
    if (!coder_.containsValue(key)) return false;
    if (auto v = coder_.decodeBool(key)) return *v;
    wrongType(key, "a boolean");
    return false;
}

kestros::Status NFArchiveReader::status() const {
    if (error_) return *error_;
    return {};
}

namespace dictionary {

std::optional<std::string> string(const Value& d, std::string_view key) { return d.getString(key); }

std::optional<Bytes> data(const Value& d, std::string_view key) { return d.getData(key); }

std::optional<std::vector<std::string>> strings(const Value& d, std::string_view key) {
    auto a = d.getArray(key);
    if (!a) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(a->size());
    for (const auto& e : a->elements())
        if (e.isString()) out.push_back(e.stringValue());
    return out;
}

uint64_t integer(const Value& d, std::string_view key) {
    const Value* v = d.get(key);
    if (!v || !(v->isNumber() || v->isBool())) return 0;
    return v->asUInt64();
}

bool boolean(const Value& d, std::string_view key) {
    const Value* v = d.get(key);
    if (!v || !(v->isNumber() || v->isBool())) return false;
    return v->truthValue();
}

}  // namespace dictionary

void NFParameterAssertionFailed(std::string_view condition) {
    kestros::log::message(kestros::log::kErr, "Invalid parameter not satisfying: {}", condition);
}

void NFRegisterObjectClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::plist::registerArchivableClass<NFApplet>(kNFAppletClassName);
        kestros::plist::registerArchivableClass<NFHardwareSecureElementInfo>(kNFHardwareSecureElementInfoClassName);
        kestros::plist::registerArchivableClass<NFHardwareControllerInfo>(kNFHardwareControllerInfoClassName);
        kestros::plist::registerArchivableClass<NFHardwareBoosterInfo>(kNFHardwareBoosterInfoClassName);
    });
}

// Registered as soon as the records are linked in, so that they decode through any path, a
// connection's argument codec included, not only through their own unarchive().
[[maybe_unused]] const bool kNFObjectClassesRegistered = (NFRegisterObjectClasses(), true);

}  // namespace tapnard
