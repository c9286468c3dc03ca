#pragma once

// The description of one secure element: identity, OS and firmware versions, counters, mode
// flags, applet-migration state, serial number and certificates. Built from the driver's answer,
// sent to clients as a keyed archive. Only the restricted-mode flag ever changes.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/base/Object.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Value.h"
#include "tapnard/QPC/Objects/NFObjectCoding.h"

namespace tapnard {

class NFHardwareSecureElementInfo : public kestros::Object, public kestros::plist::Archivable {
public:
    // Dictionary keys and archive keys alike are the property names.
    static std::shared_ptr<NFHardwareSecureElementInfo> initWithDictionary(const kestros::plist::Value& dictionary);

    static constexpr bool supportsSecureCoding() { return true; }
    std::string className() const override { return kNFHardwareSecureElementInfoClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    static kestros::Result<std::shared_ptr<NFHardwareSecureElementInfo>> decode(kestros::plist::Unarchiver& coder);
    static kestros::Result<std::shared_ptr<NFHardwareSecureElementInfo>> unarchive(std::span<const uint8_t> archive);

    bool restrictedMode() const { return restrictedMode_; }
    const std::optional<std::string>& identifier() const { return identifier_; }
    uint32_t OSVersion() const { return OSVersion_; }
    uint32_t firmwareVersion() const { return firmwareVersion_; }
    uint32_t compiledFWVersion() const { return compiledFWVersion_; }
    uint32_t hardwareVersion() const { return hardwareVersion_; }
    uint32_t deviceType() const { return deviceType_; }
    uint32_t sequenceCounter() const { return sequenceCounter_; }
    uint32_t referenceCounter() const { return referenceCounter_; }
    uint32_t osid() const { return osid_; }
    uint32_t otherOSValid() const { return otherOSValid_; }
    uint32_t OSMode() const { return OSMode_; }
    uint32_t signingKeyType() const { return signingKeyType_; }
    uint32_t migrationState() const { return migrationState_; }
    uint32_t migrationContext() const { return migrationContext_; }
    uint32_t migrationPackages() const { return migrationPackages_; }
    uint32_t migrationInstances() const { return migrationInstances_; }
    const std::optional<std::string>& platformIdentifier() const { return platformIdentifier_; }
    const std::optional<std::string>& serialNumber() const { return serialNumber_; }
    const std::optional<std::string>& rsaCertificate() const { return rsaCertificate_; }
    const std::optional<std::string>& eccCertificate() const { return eccCertificate_; }
    uint32_t appletMap() const { return appletMap_; }
    uint32_t persistentConfigID() const { return persistentConfigID_; }
    uint32_t transientConfigID() const { return transientConfigID_; }

    // Set when the secure element enters restricted mode; on leaving it fresh information is read.
    void _setIsInRestrictedMode(bool restricted) { restrictedMode_ = restricted; }

private:
    // One row per field after the flag, in field order, with its key and where it lives (a number
    // or a string), so that the dictionary, the archive and the decoder cannot drift apart.
    struct Field {
        const char* key;
        uint32_t NFHardwareSecureElementInfo::* number;
        std::optional<std::string> NFHardwareSecureElementInfo::* string;
    };
    static std::span<const Field> fields();

    bool restrictedMode_ = false;
    std::optional<std::string> identifier_;
    uint32_t OSVersion_ = 0;
    uint32_t firmwareVersion_ = 0;
    uint32_t compiledFWVersion_ = 0;
    uint32_t hardwareVersion_ = 0;
    uint32_t deviceType_ = 0;
    uint32_t sequenceCounter_ = 0;
    uint32_t referenceCounter_ = 0;
    uint32_t osid_ = 0;
    uint32_t otherOSValid_ = 0;
    uint32_t OSMode_ = 0;
    uint32_t signingKeyType_ = 0;
    uint32_t migrationState_ = 0;
    uint32_t migrationContext_ = 0;
    uint32_t migrationPackages_ = 0;
    uint32_t migrationInstances_ = 0;
    std::optional<std::string> platformIdentifier_;
    std::optional<std::string> serialNumber_;
    std::optional<std::string> rsaCertificate_;
    std::optional<std::string> eccCertificate_;
    uint32_t appletMap_ = 0;
    uint32_t persistentConfigID_ = 0;
    uint32_t transientConfigID_ = 0;
};

}  // namespace tapnard
