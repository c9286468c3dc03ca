#include "tapnard/QPC/Objects/NFApplet.h"

#include <fmt/format.h>

#include <functional>
#include <string_view>

#include "kestros/nfc/NFData.h"
#include "tapnard/HardwareManager/NFLog.h"

namespace tapnard {

using kestros::plist::Value;

namespace {
constexpr NFLogUnit kUnit = NFLogUnit::AppletRecord;
constexpr const char* kClass = "NFApplet";
}  // namespace

const char* NFAppletFamilyString(uint8_t family) {
    switch (family) {
        case NFAppletFamilyTransport: return "transport";
        case NFAppletFamilyFinancial: return "financial";
        case NFAppletFamilyIdentity: return "identity";
        case NFAppletFamilyTelecom: return "telecom";
        case NFAppletFamilyMedical: return "medical";
        case NFAppletFamilyMultimedia: return "multimedia";
        case NFAppletFamilyGaming: return "gaming";
        case NFAppletFamilyDataStorage: return "data-storage";
        default: return "UNKNOWN";
    }
}

const char* NFAppletLifecycleStateString(uint8_t state) {
    switch (state) {
        case NFAppletLifecycleStateLoaded: return "loaded";
        case NFAppletLifecycleStateInstalled: return "installed";
        case NFAppletLifecycleStateSelectable: return "selectable";
        case NFAppletLifecycleStatePersonalized: return "personalized";
        case NFAppletLifecycleStateTerminated: return "terminated";
        case NFAppletLifecycleStateLocked: return "locked";
        default: return "UNKNOWN";
    }
}

const char* NFAppletActivationStateString(uint8_t state) {
    switch (state) {
        case NFAppletActivationStateDeactivated: return "deactivated";
        case NFAppletActivationStateActivated: return "activated";
        case NFAppletActivationStateNonActivatable: return "non-activatable";
        default: return "UNKNOWN";
    }
}

void NFApplet::setIdentifier(std::optional<std::string> identifier) {
    identifier_ = std::move(identifier);
    identifierAsData_.reset();
    if (!identifier_) return;
    // Text that gives no bytes, the empty text included, leaves the record without AID bytes.
    if (auto bytes = kestros::nfc::NF_dataWithHexString(*identifier_); bytes && !bytes->empty())
        identifierAsData_ = std::move(bytes);
}

std::shared_ptr<NFApplet> NFApplet::initWithDictionary(const Value& d) {
    auto a = std::make_shared<NFApplet>();
    a->setIdentifier(dictionary::string(d, kIdentifierKey));
    a->discretionaryData_ = dictionary::data(d, kDiscretionaryKey);
    a->family_ = uint8_t(dictionary::integer(d, kFamilyKey));
    a->lifecycleState_ = uint8_t(dictionary::integer(d, kLifecycleStateKey));
    a->activationState_ = uint8_t(dictionary::integer(d, kActivationStateKey));
    a->authTransientSupport_ = dictionary::boolean(d, kAuthTransientSupportKey);
    a->groupHeadID_ = dictionary::string(d, kGroupHeadKey);
    a->groupMemberIDs_ = dictionary::strings(d, kGroupMembersKey);
    a->referencedAppIDs_ = dictionary::strings(d, kReferencedAppsKey);
    a->isContainer_ = dictionary::boolean(d, kContainerInstanceKey);
    a->isProxy_ = dictionary::boolean(d, kProxyInstanceKey);
    a->packageIdentifier_ = dictionary::string(d, kPackageIdentifierKey);
    a->moduleIdentifier_ = dictionary::string(d, kModuleIdentifierKey);
    a->groupActivationStyle_ = uint8_t(dictionary::integer(d, kGroupActivationStyleKey));
    return a;
}

namespace {

Value stringArray(const std::vector<std::string>& strings) {
    std::vector<Value> v;
    v.reserve(strings.size());
    for (const auto& s : strings) v.emplace_back(s);
    return Value::array(std::move(v));
}

}  // namespace

void NFApplet::encodeWithCoder(kestros::plist::Archiver& coder) const {
    // Absent values are left out: an absent key reads back as none.
    if (identifier_) coder.encodeString(kIdentifierKey, *identifier_);
    if (discretionaryData_) coder.encodeData(kDiscretionaryKey, *discretionaryData_);
    coder.encodeInt(kFamilyKey, family_);
    coder.encodeInt(kLifecycleStateKey, lifecycleState_);
    coder.encodeInt(kActivationStateKey, activationState_);
    coder.encodeBool(kAuthTransientSupportKey, authTransientSupport_);
    if (groupHeadID_) coder.encodeString(kGroupHeadKey, *groupHeadID_);
    if (groupMemberIDs_) coder.encodeValue(kGroupMembersKey, stringArray(*groupMemberIDs_));
    if (referencedAppIDs_) coder.encodeValue(kReferencedAppsKey, stringArray(*referencedAppIDs_));
    coder.encodeBool(kContainerInstanceKey, isContainer_);
    coder.encodeBool(kProxyInstanceKey, isProxy_);
    if (packageIdentifier_) coder.encodeString(kPackageIdentifierKey, *packageIdentifier_);
    if (moduleIdentifier_) coder.encodeString(kModuleIdentifierKey, *moduleIdentifier_);
    coder.encodeInt(kGroupActivationStyleKey, groupActivationStyle_);
}

kestros::Result<std::shared_ptr<NFApplet>> NFApplet::decode(kestros::plist::Unarchiver& coder) {
    NFArchiveReader in(coder, kNFAppletClassName);
    auto a = std::make_shared<NFApplet>();
    a->setIdentifier(in.string(kIdentifierKey));
    a->discretionaryData_ = in.data(kDiscretionaryKey);
    a->family_ = uint8_t(in.integer(kFamilyKey));
    a->lifecycleState_ = uint8_t(in.integer(kLifecycleStateKey));
    a->activationState_ = uint8_t(in.integer(kActivationStateKey));
    a->authTransientSupport_ = in.boolean(kAuthTransientSupportKey);
    a->groupHeadID_ = in.string(kGroupHeadKey);
    a->groupMemberIDs_ = in.strings(kGroupMembersKey);
    a->referencedAppIDs_ = in.strings(kReferencedAppsKey);
    a->isContainer_ = in.boolean(kContainerInstanceKey);
    a->isProxy_ = in.boolean(kProxyInstanceKey);
    a->packageIdentifier_ = in.string(kPackageIdentifierKey);
    a->moduleIdentifier_ = in.string(kModuleIdentifierKey);
    a->groupActivationStyle_ = uint8_t(in.integer(kGroupActivationStyleKey));
    KESTROS_RETURN_IF_ERROR(in.status());
    return a;
}

kestros::Result<std::shared_ptr<NFApplet>> NFApplet::unarchive(std::span<const uint8_t> archive) {
    NFRegisterObjectClasses();
    return kestros::plist::unarchive<NFApplet>(archive, {kNFAppletClassName});
}

std::shared_ptr<NFApplet> NFApplet::groupHead() const {
    if (!appletCollection_) {
        NFParameterAssertionFailed("_appletCollection!=nil");
        return nullptr;
    }
    if (!groupHeadID_) return nullptr;
    return appletCollection_->appletWithIdentifier(*groupHeadID_);
}

std::optional<std::vector<std::shared_ptr<NFApplet>>> NFApplet::resolve(
    const std::optional<std::vector<std::string>>& identifiers, const char* method) const {
    if (!appletCollection_) {
        NFParameterAssertionFailed("_appletCollection!=nil");
        return std::nullopt;
    }
    if (!identifiers) return std::nullopt;
    std::vector<std::shared_ptr<NFApplet>> out;
    out.reserve(identifiers->size());
    for (const auto& id : *identifiers) {
        if (auto a = appletCollection_->appletWithIdentifier(id)) out.push_back(std::move(a));
        else NFLogMethod(kUnit, 5, this, false, kClass, method, __LINE__, "No applet for {}", id);
    }
    return out;
}

std::optional<std::vector<std::shared_ptr<NFApplet>>> NFApplet::groupMembers() const {
    return resolve(groupMemberIDs_, "groupMembers");
}

std::optional<std::vector<std::shared_ptr<NFApplet>>> NFApplet::referencedApps() const {
    return resolve(referencedAppIDs_, "referencedApps");
}

void NFApplet::_setIsActive(bool active) {
    if (activationState_ == NFAppletActivationStateNonActivatable) {
        NF_LOG_INSTANCE(kUnit, 4, kClass, "Applet is non-activatable");
        return;
    }
    activationState_ = active ? NFAppletActivationStateActivated : NFAppletActivationStateDeactivated;
}

bool NFApplet::isEqualToApplet(const NFApplet& other) const {
    if (this == &other) return true;
    // An identifier that gives no bytes makes a record equal only to itself.
    return identifierAsData_ && other.identifierAsData_ && *identifierAsData_ == *other.identifierAsData_;
}

bool NFApplet::isEqual(const kestros::Object& other) const {
    if (this == &other) return true;
    auto* applet = dynamic_cast<const NFApplet*>(&other);
    return applet && isEqualToApplet(*applet);
}

size_t NFApplet::hash() const {
    if (!identifierAsData_) return Object::hash();
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(identifierAsData_->data()), identifierAsData_->size()));
}

namespace {

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i];
    }
    return out;
}

const char* yesNo(bool b) { return b ? "YES" : "NO"; }

}  // namespace

std::string NFApplet::description() const {
    return fmt::format(
        "{} {{ identifier={} family=0x{:x}({}) lifecycle=0x{:x}({}) activation=0x{:x}({}) authTransient={} "
        "{}{}{}isContainer={} isProxy={} {}{}activationStyle={} {}}}",
        Object::description(), identifier_.value_or("(null)"), family_, NFAppletFamilyString(family_),
        lifecycleState_, NFAppletLifecycleStateString(lifecycleState_), activationState_,
        NFAppletActivationStateString(activationState_), yesNo(authTransientSupport_),
        groupHeadID_ ? "groupHead=" + *groupHeadID_ + " " : std::string(),
        groupMemberIDs_ && !groupMemberIDs_->empty() ? "groupMembers={" + joined(*groupMemberIDs_) + "} "
                                                     : std::string(),
        referencedAppIDs_ && !referencedAppIDs_->empty() ? "referencedApps={" + joined(*referencedAppIDs_) + "} "
                                                         : std::string(),
        yesNo(isContainer_), yesNo(isProxy_),
        packageIdentifier_ ? "packageIdentifier=" + *packageIdentifier_ + " " : std::string(),
        moduleIdentifier_ ? "moduleIdentifier=" + *moduleIdentifier_ + " " : std::string(), groupActivationStyle_,
        discretionaryData_ ? "discretionaryData=" + Value::data(*discretionaryData_).description() + " "
                           : std::string());
}

Value NFApplet::asDictionary() const {
    std::vector<kestros::plist::Entry> d;
    if (identifier_) d.emplace_back("identifier", Value(*identifier_));
    d.insert(d.end(), {
        {"family", Value(family_)},
        {"familyStr", Value(NFAppletFamilyString(family_))},
        {"lifecycle", Value(lifecycleState_)},
        {"lifecycleStr", Value(NFAppletLifecycleStateString(lifecycleState_))},
        {"activation", Value(activationState_)},
        {"activationStr", Value(NFAppletActivationStateString(activationState_))},
        {"authTransient", Value(yesNo(authTransientSupport_))},
        {"isContainer", Value(yesNo(isContainer_))},
        {"isProxy", Value(yesNo(isProxy_))},
        {"activationStyle", Value(groupActivationStyle_)},
    });
    if (groupHeadID_) d.emplace_back("groupHead", Value(*groupHeadID_));
    if (groupMemberIDs_) d.emplace_back("groupMembers", stringArray(*groupMemberIDs_));
    if (referencedAppIDs_) d.emplace_back("referencedApps", stringArray(*referencedAppIDs_));
    if (packageIdentifier_) d.emplace_back("packageIdentifier", Value(*packageIdentifier_));
    if (moduleIdentifier_) d.emplace_back("moduleIdentifier", Value(*moduleIdentifier_));
    if (discretionaryData_) d.emplace_back("discretionaryData", Value::data(*discretionaryData_));
    return Value::dictionary(std::move(d));
}

}  // namespace tapnard
