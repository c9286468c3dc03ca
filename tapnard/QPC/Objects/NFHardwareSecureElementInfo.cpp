#include "tapnard/QPC/Objects/NFHardwareSecureElementInfo.h"

namespace tapnard {

using kestros::plist::Value;

namespace {
constexpr const char* kRestrictedModeKey = "restrictedMode";
}  // namespace

std::span<const NFHardwareSecureElementInfo::Field> NFHardwareSecureElementInfo::fields() {
    using S = NFHardwareSecureElementInfo;
    static const Field table[] = {
        {"identifier", nullptr, &S::identifier_},
        {"OSVersion", &S::OSVersion_, nullptr},
        {"firmwareVersion", &S::firmwareVersion_, nullptr},
        {"compiledFWVersion", &S::compiledFWVersion_, nullptr},
        {"hardwareVersion", &S::hardwareVersion_, nullptr},
        {"deviceType", &S::deviceType_, nullptr},
        {"sequenceCounter", &S::sequenceCounter_, nullptr},
        {"referenceCounter", &S::referenceCounter_, nullptr},
        {"osid", &S::osid_, nullptr},
        {"otherOSValid", &S::otherOSValid_, nullptr},
        {"OSMode", &S::OSMode_, nullptr},
        {"signingKeyType", &S::signingKeyType_, nullptr},
        {"migrationState", &S::migrationState_, nullptr},
        {"migrationContext", &S::migrationContext_, nullptr},
        {"migrationPackages", &S::migrationPackages_, nullptr},
        {"migrationInstances", &S::migrationInstances_, nullptr},
        {"platformIdentifier", nullptr, &S::platformIdentifier_},
        {"serialNumber", nullptr, &S::serialNumber_},
        {"rsaCertificate", nullptr, &S::rsaCertificate_},
        {"eccCertificate", nullptr, &S::eccCertificate_},
        {"appletMap", &S::appletMap_, nullptr},
        {"persistentConfigID", &S::persistentConfigID_, nullptr},
        {"transientConfigID", &S::transientConfigID_, nullptr},
    };
    return table;
}

std::shared_ptr<NFHardwareSecureElementInfo> NFHardwareSecureElementInfo::initWithDictionary(const Value& d) {
    auto info = std::make_shared<NFHardwareSecureElementInfo>();
    info->restrictedMode_ = dictionary::boolean(d, kRestrictedModeKey);
    for (const auto& f : fields()) {
        if (f.number) (*info).*f.number = uint32_t(dictionary::integer(d, f.key));
        else (*info).*f.string = dictionary::string(d, f.key);
    }
    return info;
}

void NFHardwareSecureElementInfo::encodeWithCoder(kestros::plist::Archiver& coder) const {
    coder.encodeBool(kRestrictedModeKey, restrictedMode_);
    for (const auto& f : fields()) {
        if (f.number) coder.encodeInt(f.key, int64_t(this->*f.number));
        else if (const auto& s = this->*f.string) coder.encodeString(f.key, *s);
    }
}

kestros::Result<std::shared_ptr<NFHardwareSecureElementInfo>> NFHardwareSecureElementInfo::decode(
    kestros::plist::Unarchiver& coder) {
    NFArchiveReader in(coder, kNFHardwareSecureElementInfoClassName);
    auto info = std::make_shared<NFHardwareSecureElementInfo>();
    info->restrictedMode_ = in.boolean(kRestrictedModeKey);
    for (const auto& f : fields()) {
        // Numbers are archived as the platform's signed integer and kept as unsigned 32 bits.
        if (f.number) (*info).*f.number = uint32_t(in.integer(f.key));
        else (*info).*f.string = in.string(f.key);
    }
    KESTROS_RETURN_IF_ERROR(in.status());
    return info;
}

kestros::Result<std::shared_ptr<NFHardwareSecureElementInfo>> NFHardwareSecureElementInfo::unarchive(
    std::span<const uint8_t> archive) {
    NFRegisterObjectClasses();
    return kestros::plist::unarchive<NFHardwareSecureElementInfo>(archive, {kNFHardwareSecureElementInfoClassName});
}

}  // namespace tapnard
