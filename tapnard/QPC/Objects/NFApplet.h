#pragma once

// One application instance on the embedded secure element as the contactless registry reports
// it. Clients receive it as a keyed archive; the registry reader builds it from a dictionary.
// Two records are the same applet when their AID bytes are the same.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/base/Object.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Value.h"
#include "tapnard/QPC/Objects/NFAppletCollection.h"
#include "tapnard/QPC/Objects/NFObjectCoding.h"

namespace tapnard {

enum NFAppletFamily : uint8_t {
    NFAppletFamilyTransport = 1,
    NFAppletFamilyFinancial = 2,
    NFAppletFamilyIdentity = 3,
    NFAppletFamilyTelecom = 4,
    NFAppletFamilyMedical = 5,
    NFAppletFamilyMultimedia = 6,
    NFAppletFamilyGaming = 7,
    NFAppletFamilyDataStorage = 8,
};

enum NFAppletLifecycleState : uint8_t {
    NFAppletLifecycleStateLoaded = 0x01,
    NFAppletLifecycleStateInstalled = 0x03,
    NFAppletLifecycleStateSelectable = 0x07,
    NFAppletLifecycleStatePersonalized = 0x0F,
    NFAppletLifecycleStateTerminated = 0x81,
    NFAppletLifecycleStateLocked = 0x83,
};

enum NFAppletActivationState : uint8_t {
    NFAppletActivationStateDeactivated = 0x00,
    NFAppletActivationStateActivated = 0x01,
    NFAppletActivationStateNonActivatable = 0x80,
};

// "UNKNOWN" for values without a name.
const char* NFAppletFamilyString(uint8_t family);
const char* NFAppletLifecycleStateString(uint8_t state);
const char* NFAppletActivationStateString(uint8_t state);

class NFApplet : public kestros::Object, public kestros::plist::Archivable {
public:
    // Keys of the input dictionary and of the archive. "discresionary" is the key both sides
    // have always used.
    static constexpr const char* kIdentifierKey = "identifier";
    static constexpr const char* kDiscretionaryKey = "discresionary";
    static constexpr const char* kFamilyKey = "family";
    static constexpr const char* kLifecycleStateKey = "lifecycleState";
    static constexpr const char* kActivationStateKey = "activationState";
    static constexpr const char* kAuthTransientSupportKey = "authTransientSupport";
    static constexpr const char* kGroupHeadKey = "groupHead";
    static constexpr const char* kGroupMembersKey = "groupMembers";
    static constexpr const char* kReferencedAppsKey = "referencedApps";
    static constexpr const char* kContainerInstanceKey = "containerInstance";
    static constexpr const char* kProxyInstanceKey = "proxyInstance";
    static constexpr const char* kPackageIdentifierKey = "packageIdentifier";
    static constexpr const char* kModuleIdentifierKey = "moduleIdentifier";
    static constexpr const char* kGroupActivationStyleKey = "groupActivationStyle";

    // A missing key gives none, 0 or no.
    static std::shared_ptr<NFApplet> initWithDictionary(const kestros::plist::Value& dictionary);

    // Keyed archive.
    static constexpr bool supportsSecureCoding() { return true; }
    std::string className() const override { return kNFAppletClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    static kestros::Result<std::shared_ptr<NFApplet>> decode(kestros::plist::Unarchiver& coder);
    // One record from an archive that may hold only this class.
    static kestros::Result<std::shared_ptr<NFApplet>> unarchive(std::span<const uint8_t> archive);

    const std::optional<std::string>& identifier() const { return identifier_; }
    // The AID bytes; none when the identifier is no hex text.
    const std::optional<Bytes>& identifierAsData() const { return identifierAsData_; }
    uint8_t family() const { return family_; }
    uint8_t lifecycleState() const { return lifecycleState_; }
    uint8_t activationState() const { return activationState_; }
    bool authTransientSupport() const { return authTransientSupport_; }
    const std::optional<Bytes>& discretionaryData() const { return discretionaryData_; }
    const std::optional<std::string>& groupHeadID() const { return groupHeadID_; }
    const std::optional<std::vector<std::string>>& groupMemberIDs() const { return groupMemberIDs_; }
    const std::optional<std::vector<std::string>>& referencedAppIDs() const { return referencedAppIDs_; }
    bool isContainer() const { return isContainer_; }
    bool isProxy() const { return isProxy_; }
    const std::optional<std::string>& packageIdentifier() const { return packageIdentifier_; }
    const std::optional<std::string>& moduleIdentifier() const { return moduleIdentifier_; }
    uint8_t groupActivationStyle() const { return groupActivationStyle_; }

    // Not owned and never archived: the collection must outlive its use here.
    const NFAppletCollection* appletCollection() const { return appletCollection_; }
    void setAppletCollection(const NFAppletCollection* collection) { appletCollection_ = collection; }

    // Group links, resolved through the collection; without one they fail the parameter check
    // and answer none.
    std::shared_ptr<NFApplet> groupHead() const;
    std::optional<std::vector<std::shared_ptr<NFApplet>>> groupMembers() const;
    std::optional<std::vector<std::shared_ptr<NFApplet>>> referencedApps() const;

    // Called once the secure element has accepted the change; a non-activatable applet stays so.
    void _setIsActive(bool active);

    bool isEqualToApplet(const NFApplet& other) const;
    bool isEqual(const kestros::Object& other) const override;
    size_t hash() const override;

    std::string description() const override;
    kestros::plist::Value asDictionary() const;

private:
    std::optional<std::vector<std::shared_ptr<NFApplet>>> resolve(
        const std::optional<std::vector<std::string>>& identifiers, const char* method) const;
    void setIdentifier(std::optional<std::string> identifier);

    std::optional<std::string> groupHeadID_;
    std::optional<std::vector<std::string>> groupMemberIDs_;
    std::optional<std::vector<std::string>> referencedAppIDs_;
    bool isContainer_ = false;
    bool isProxy_ = false;
    std::optional<std::string> packageIdentifier_;
    std::optional<std::string> moduleIdentifier_;
    uint8_t groupActivationStyle_ = 0;
    const NFAppletCollection* appletCollection_ = nullptr;
    uint8_t family_ = 0;
    uint8_t lifecycleState_ = 0;
    uint8_t activationState_ = 0;
    bool authTransientSupport_ = false;
    std::optional<std::string> identifier_;
    std::optional<Bytes> identifierAsData_;
    std::optional<Bytes> discretionaryData_;
};

}  // namespace tapnard
