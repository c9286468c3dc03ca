#include "tapnard/QPC/Objects/NFValueAddedServiceCard.h"

#include <fmt/format.h>

namespace tapnard {

using kestros::plist::Value;

namespace {
std::string objectText(const std::optional<Bytes>& bytes) {
    return bytes ? Value::data(*bytes).description() : std::string("(null)");
}
}  // namespace

void NFValueAddedServiceCard::setIdentifier(const std::optional<Bytes>& identifier) {
    std::optional<Bytes> stored = identifier;
    if (stored && stored->size() < kIdentifierLength) stored->resize(kIdentifierLength, 0);
    std::lock_guard lock(mutex_);
    f_.identifier = std::move(stored);
}

std::optional<Bytes> NFValueAddedServiceCard::identifier() const {
    std::lock_guard lock(mutex_);
    return f_.identifier;
}

void NFValueAddedServiceCard::setType(int32_t type) {
    std::lock_guard lock(mutex_);
    f_.type = type;
}

int32_t NFValueAddedServiceCard::type() const {
    std::lock_guard lock(mutex_);
    return f_.type;
}

void NFValueAddedServiceCard::setToken(const std::optional<Bytes>& token) {
    std::lock_guard lock(mutex_);
    f_.token = token;
}

std::optional<Bytes> NFValueAddedServiceCard::token() const {
    std::lock_guard lock(mutex_);
    return f_.token;
}

void NFValueAddedServiceCard::setData(const std::optional<Bytes>& data) {
    std::lock_guard lock(mutex_);
    f_.data = data;
}

std::optional<Bytes> NFValueAddedServiceCard::data() const {
    std::lock_guard lock(mutex_);
    return f_.data;
}

void NFValueAddedServiceCard::setUserInterventionRequired(bool required) {
    std::lock_guard lock(mutex_);
    f_.userInterventionRequired = required;
}

bool NFValueAddedServiceCard::userInterventionRequired() const {
    std::lock_guard lock(mutex_);
    return f_.userInterventionRequired;
}

NFValueAddedServiceCard::Fields NFValueAddedServiceCard::snapshot() const {
    std::lock_guard lock(mutex_);
    return f_;
}

void NFValueAddedServiceCard::encodeWithCoder(kestros::plist::Archiver& coder) const {
    const Fields f = snapshot();
    if (f.identifier) coder.encodeData(kIdentifierKey, *f.identifier);
    else coder.encodeObject(kIdentifierKey, nullptr);
    coder.encodeInt(kTypeKey, f.type);
    if (f.token) coder.encodeData(kTokenKey, *f.token);
    else coder.encodeObject(kTokenKey, nullptr);
    if (f.data) coder.encodeData(kDataKey, *f.data);
    else coder.encodeObject(kDataKey, nullptr);
    coder.encodeBool(kUserInterventionRequiredKey, f.userInterventionRequired);
}

kestros::Result<std::shared_ptr<NFValueAddedServiceCard>> NFValueAddedServiceCard::decode(
    kestros::plist::Unarchiver& coder) {
    NFArchiveReader in(coder, kNFValueAddedServiceCardClassName);
    auto card = std::make_shared<NFValueAddedServiceCard>();
    card->f_.identifier = in.data(kIdentifierKey);
    int64_t type = in.integer(kTypeKey);
    card->f_.type = int32_t(uint32_t(uint64_t(type)));
    card->f_.token = in.data(kTokenKey);
    card->f_.data = in.data(kDataKey);
    card->f_.userInterventionRequired = in.boolean(kUserInterventionRequiredKey);
    KESTROS_RETURN_IF_ERROR(in.status());
    return card;
}

void NFValueAddedServiceCard::registerClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::plist::registerArchivableClass<NFValueAddedServiceCard>(kNFValueAddedServiceCardClassName);
    });
}

kestros::Result<std::shared_ptr<NFValueAddedServiceCard>> NFValueAddedServiceCard::unarchive(
    std::span<const uint8_t> archive) {
    registerClass();
    return kestros::plist::unarchive<NFValueAddedServiceCard>(archive, {kNFValueAddedServiceCardClassName});
}

std::string NFValueAddedServiceCard::description() const {
    const Fields f = snapshot();
    return fmt::format("{} {{ merchantID={} type={} token={} passData={} userInterventionRequired={} }}",
                       Object::description(), objectText(f.identifier), f.type, objectText(f.token),
                       objectText(f.data), f.userInterventionRequired ? 1 : 0);
}

Value NFValueAddedServiceCard::asDictionary() const {
    const Fields f = snapshot();
    std::vector<kestros::plist::Entry> d;
    if (!f.identifier) return Value::dictionary(std::move(d));
    d.emplace_back("merchantID", Value::data(*f.identifier));
    d.emplace_back("type", Value(f.type));
    if (!f.token) return Value::dictionary(std::move(d));
    d.emplace_back("token", Value::data(*f.token));
    if (!f.data) return Value::dictionary(std::move(d));
    d.emplace_back("passData", Value::data(*f.data));
    d.emplace_back("userInterventionRequired", Value(f.userInterventionRequired));
    return Value::dictionary(std::move(d));
}

// Registered as soon as the record is linked in, so that it decodes through a connection's
// argument codec as well as through unarchive().
[[maybe_unused]] const bool kNFValueAddedServiceCardRegistered = (NFValueAddedServiceCard::registerClass(), true);

}  // namespace tapnard
