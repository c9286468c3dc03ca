#include "tapnard/QPC/Objects/NFArchivedError.h"

#include <mutex>

#include "kestros/plist/PlistError.h"

namespace tapnard {

namespace {
constexpr const char* kDomainKey = "domain";
constexpr const char* kCodeKey = "code";
constexpr const char* kUserInfoKey = "userInfo";
}  // namespace

std::shared_ptr<const NFArchivedError> NFArchivedError::wrap(const std::optional<kestros::Error>& error) {
    if (!error) return nullptr;
    return std::make_shared<const NFArchivedError>(*error);
}

void NFArchivedError::encodeWithCoder(kestros::plist::Archiver& coder) const {
    coder.encodeString(kDomainKey, error_.domain());
    coder.encodeInt(kCodeKey, error_.code());
    coder.encodeValue(kUserInfoKey, kestros::plist::userInfoToValue(error_.userInfo()));
}

kestros::Result<std::shared_ptr<NFArchivedError>> NFArchivedError::decode(kestros::plist::Unarchiver& coder) {
    auto domain = coder.decodeString(kDomainKey);
    auto code = coder.decodeInt(kCodeKey);
    if (!domain || !code)
        return kestros::plist::makeError(kestros::plist::ErrorCode::ArchiveInvalid,
                                         std::string(kNFArchivedErrorClassName) + ": no domain or code");
    kestros::Error::UserInfo info;
    if (auto v = coder.decodeValue(kUserInfoKey); v && v->isDictionary()) info = kestros::plist::valueToUserInfo(*v);
    return std::make_shared<NFArchivedError>(kestros::Error(*domain, *code, {}, std::move(info)));
}

void NFArchivedError::registerClass() {
    static std::once_flag once;
    std::call_once(once, [] { kestros::plist::registerArchivableClass<NFArchivedError>(kNFArchivedErrorClassName); });
}

}  // namespace tapnard
