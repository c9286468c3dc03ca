#include "velorad/Domains/VLDSettingsTransformer.h"

#include "kestros/af/AFLog.h"
#include "kestros/device/RadiosPreferences.h"
#include "kestros/device/ScreenReader.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Domains/VLDAssistantRequests.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::plist::Value;
using namespace kestros::vco;

Value vld_settingRecord(const VLDTaskSetting& setting) {
    kestros::plist::Dictionary d;
    d.set("type", Value::integer(setting.type));
    if (setting.value) d.set("value", *setting.value);
    return std::move(d).freeze();
}

std::optional<VLDTaskSetting> vld_settingFromRecord(const Value& record) {
    if (!record.isDictionary()) return std::nullopt;
    auto type = record.getInt("type");
    if (!type) return std::nullopt;
    VLDTaskSetting setting{*type, std::nullopt};
    if (const Value* v = record.get("value")) setting.value = *v;
    return setting;
}

Value vld_settingChangeRecord(const VLDTaskSettingChange& change) {
    kestros::plist::Dictionary d;
    d.set("settingType", Value::integer(change.settingType));
    if (change.valueBeforeUpdate) d.set("valueBeforeUpdate", *change.valueBeforeUpdate);
    if (change.valueAfterUpdate) d.set("valueAfterUpdate", *change.valueAfterUpdate);
    return std::move(d).freeze();
}

std::optional<VLDTaskSettingChange> vld_settingChangeFromRecord(const Value& record) {
    if (!record.isDictionary()) return std::nullopt;
    auto type = record.getInt("settingType");
    if (!type) return std::nullopt;
    VLDTaskSettingChange change;
    change.settingType = *type;
    if (const Value* v = record.get("valueBeforeUpdate")) change.valueBeforeUpdate = *v;
    if (const Value* v = record.get("valueAfterUpdate")) change.valueAfterUpdate = *v;
    return change;
}

namespace {

enum class Kind { None, Get, Set, Open, ShowAndPerform };

Kind kindOf(const AceObject& command) {
    if (command.groupIdentifier() != VCOSettingGroupIdentifier) return Kind::None;
    const std::string& c = command.encodedClassName();
    if (c == VCOSettingGetBoolClassIdentifier || c == VCOSettingGetAirplaneModeClassIdentifier || c == VCOSettingGetSpokelClassIdentifier)
        return Kind::Get;
    if (c == VCOSettingSetBoolClassIdentifier || c == VCOSettingSetAirplaneModeClassIdentifier || c == VCOSettingSetSpokelClassIdentifier)
        return Kind::Set;
    if (c == VCOSettingOpenSettingsClassIdentifier || c == VCOSettingOpenAirplaneModeClassIdentifier ||
        c == VCOSettingOpenSpokelClassIdentifier)
        return Kind::Open;
    if (c == VCOSettingShowAndPerformSettingsActionClassIdentifier) return Kind::ShowAndPerform;
    return Kind::None;
}

// A boolean as the task records carry it: a number compared by value, so "1" and true agree.
std::optional<bool> boolOf(const std::optional<Value>& v) {
    if (!v) return std::nullopt;
    if (v->isBool() || v->isNumber()) return v->truthValue();
    return std::nullopt;
}

bool sameValue(const std::optional<Value>& a, const std::optional<Value>& b) {
    if (!a || !b) return !a && !b;
    auto x = boolOf(a), y = boolOf(b);
    if (x && y) return *x == *y;
    return *a == *b;
}

VLDVeloraRequest request(const AceObject& command, kestros::plist::Dictionary d) {
    const std::string kind = d.get(kVLDRequestClassKey) ? d.get(kVLDRequestClassKey)->stringValue() : "";
    return VLDVeloraRequest{command.refId().value_or(""), kind, std::move(d).freeze()};
}

std::optional<VLDVeloraRequest> representation(const AceObjectPtr& command, int depth) {
    if (!command) return std::nullopt;
    auto type = vld_settingType(*command);
    switch (kindOf(*command)) {
        case Kind::Get: {
            if (*type == kVLDSettingTypeUnknown) return std::nullopt;
            kestros::plist::Dictionary d;
            d.set(kVLDRequestClassKey, Value(kAFGetSettingsRequestClass));
            d.set("settings", Value::array({Value::integer(*type)}));
            return request(*command, std::move(d));
        }
        case Kind::Set: {
            kestros::plist::Dictionary d;
            d.set(kVLDRequestClassKey, Value(kAFSetSettingsRequestClass));
            d.set("settings", Value::array({vld_settingRecord({*type, Value(command->boolProperty("value"))})}));
            d.set("applyChanges", Value(!command->boolProperty("dryRun")));
            // The handler needs it too: a write that would cut the assistant off is not made.
            d.set("failOnVeloraDisconnectWarnings", Value(command->boolProperty("failOnVeloraDisconnectWarnings")));
            return request(*command, std::move(d));
        }
        case Kind::Open: {
            kestros::plist::Dictionary d;
            d.set(kVLDRequestClassKey, Value(kAFShowSettingRequestClass));
            d.set("settingType", Value::integer(*type));
            return request(*command, std::move(d));
        }
        case Kind::ShowAndPerform: {
            // An action is one command: one nested inside another represents nothing.
            auto action = depth == 0 ? vld_embeddedCommand(command->anyProperty("settingsAction")) : nullptr;
            auto made = action && kindOf(*action) != Kind::ShowAndPerform ? representation(action, depth + 1) : std::nullopt;
            // The app is asked for the request of the command it was handed.
            if (made) made->requestId = command->refId().value_or("");
            return made;
        }
        case Kind::None: return std::nullopt;
    }
    return std::nullopt;
}

// The first record of a response's list, warning when more were given.
const Value* firstOf(const Value& response, const char* key, const char* what) {
    const Value* list = response.get(key);
    if (!list || !list->isArray() || list->elements().empty()) return nullptr;
    if (list->elements().size() >= 2)
        AFLog(4, AFLogContext::Service, "{} has {} {}, but can only handle one. Dropping all but the first on the floor.",
              "vld_settingsResponseForResponse", static_cast<long>(list->elements().size()), what);
    return &list->elements().front();
}

Value booleanEntity(bool value, const std::optional<Value>& previous) {
    kestros::plist::Dictionary properties;
    properties.set("value", Value(value));
    if (previous) properties.set("previousValue", *previous);
    kestros::plist::Dictionary d;
    d.set(AceObjectClassPListKey, Value(VCOSettingBooleanEntityClassIdentifier));
    d.set(AceObjectGroupPListKey, Value(VCOSettingGroupIdentifier));
    d.set(AceObjectPropertiesPListKey, std::move(properties).freeze());
    return std::move(d).freeze();
}

AceObjectPtr failedWithCode(const AceObjectPtr& command, int64_t code) {
    auto failed = std::dynamic_pointer_cast<VCOCommandFailed>(vld_aceResponseCommandGenericErrorRepresentation(command));
    if (failed) failed->setErrorCode(code);
    return failed;
}

// The current value of a setting, as a boolean number; none for a setting nobody knows.
std::optional<Value> currentValue(int64_t type) {
    if (type == kVLDSettingTypeAirplaneMode) return Value(kestros::device::RadiosPreferences(nullptr, nullptr).airplaneMode());
    if (type == kVLDSettingTypeSpokel) return Value(kestros::device::screenReaderEnabled());
    return std::nullopt;
}

// False when the write did not land; a setting nobody knows takes nothing, which is no failure.
bool writeValue(int64_t type, bool on) {
    if (type == kVLDSettingTypeAirplaneMode) return kestros::device::RadiosPreferences(nullptr, nullptr).setAirplaneMode(on);
    if (type == kVLDSettingTypeSpokel) return kestros::device::setScreenReaderEnabled(on);
    return true;
}

kestros::Error writeFailedError() { return kestros::Error(kVLDSettingsErrorDomain, kVLDSettingsWriteFailedErrorCode); }

}  // namespace

std::optional<int64_t> vld_settingType(const AceObject& command) {
    if (command.groupIdentifier() != VCOSettingGroupIdentifier) return std::nullopt;
    const std::string& c = command.encodedClassName();
    if (c == VCOSettingCommandClassIdentifier || c == VCOSettingGetBoolClassIdentifier || c == VCOSettingSetBoolClassIdentifier ||
        c == VCOSettingOpenSettingsClassIdentifier)
        return kVLDSettingTypeUnknown;
    if (c == VCOSettingGetAirplaneModeClassIdentifier || c == VCOSettingSetAirplaneModeClassIdentifier ||
        c == VCOSettingOpenAirplaneModeClassIdentifier)
        return kVLDSettingTypeAirplaneMode;
    if (c == VCOSettingGetSpokelClassIdentifier || c == VCOSettingSetSpokelClassIdentifier || c == VCOSettingOpenSpokelClassIdentifier)
        return kVLDSettingTypeSpokel;
    return std::nullopt;
}

std::optional<VLDVeloraRequest> vld_settingsRequestRepresentation(const AceObjectPtr& command) {
    auto made = representation(command, 0);
    const bool typeZeroGet = command && kindOf(*command) == Kind::Get;
    if (!made && !typeZeroGet)
        AFLog(3, AFLogContext::Service, "Unable to generate settings request representation for {}",
              command ? command->description() : "(null)");
    return made;
}

AceObjectPtr vld_settingsResponseForResponse(const AceObjectPtr& command, const std::optional<Value>& response) {
    if (!command) return nullptr;
    switch (kindOf(*command)) {
        case Kind::Get: {
            if (vld_requestClass(response) != kAFGetSettingsResponseClass) return nullptr;
            const Value* first = firstOf(*response, "settings", "settings");
            auto setting = first ? vld_settingFromRecord(*first) : std::nullopt;
            const bool value = setting ? boolOf(setting->value).value_or(false) : false;
            return vld_replyOfClass(VCOSettingGroupIdentifier, VCOSettingGetBoolResponseClassIdentifier, command,
                                    Value::dictionary({{"setting", booleanEntity(value, std::nullopt)}}));
        }
        case Kind::Set: {
            if (vld_requestClass(response) != kAFSetSettingsResponseClass) return nullptr;
            const Value* first = firstOf(*response, "settingChanges", "setting changes");
            auto change = first ? vld_settingChangeFromRecord(*first) : std::nullopt;
            if (!change) return nullptr;
            if (sameValue(change->valueBeforeUpdate, change->valueAfterUpdate))
                return failedWithCode(command, VCOSettingValueUnchangedErrorCode);
            const bool after = boolOf(change->valueAfterUpdate).value_or(false);
            // Turning airplane mode on would cut the assistant off.
            if (command->boolProperty("failOnVeloraDisconnectWarnings") && change->settingType == kVLDSettingTypeAirplaneMode && after)
                return failedWithCode(command, VCOSettingVeloraDisconnectErrorCode);
            return vld_replyOfClass(VCOSettingGroupIdentifier, VCOSettingSetBoolResponseClassIdentifier, command,
                                    Value::dictionary({{"setting", booleanEntity(after, change->valueBeforeUpdate)}}));
        }
        case Kind::ShowAndPerform: return vld_isRequestSucceededResponse(response) ? vld_commandSucceeded(command) : nullptr;
        default: return nullptr;
    }
}

void VLDSettingsTransformer::getVeloraRequestForClientBoundAceCommand(
    const AceObjectPtr& command, VLDVeloraRequestCompletion completion) {
    if (completion) completion(vld_settingsRequestRepresentation(command));
}

AceObjectPtr VLDSettingsTransformer::aceCommandForVeloraResponse(const std::optional<Value>& response,
                                                                 const std::optional<kestros::Error>& error,
                                                                 const AceObjectPtr& requestCommand) {
    if (error) return vld_aceResponseCommandGenericErrorRepresentation(requestCommand);
    return vld_settingsResponseForResponse(requestCommand, response);
}

void VLDSettingsRequestHandler::handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraDeliveryHandler deliveryHandler,
                                                    VLDVeloraResponseCompletion completion) {
    if (deliveryHandler) deliveryHandler();
    const std::string kind = vld_requestClass(request.payload);
    const Value* list = request.payload.isDictionary() ? request.payload.get("settings") : nullptr;
    auto notHandled = [&](const std::string& why) {
        AFLog(3, AFLogContext::Service, "Settings handler asked to handle request {}, but didn't know how{}", request.payload.description(), why);
        if (completion) completion(std::nullopt, vld_requestNotHandledError());
    };
    if ((kind != kAFGetSettingsRequestClass && kind != kAFSetSettingsRequestClass) || !list || !list->isArray()) return notHandled("");

    if (kind == kAFGetSettingsRequestClass) {
        if (!completion) return;
        std::vector<Value> settings;
        for (const auto& t : list->elements()) {
            if (!t.isNumber()) return notHandled("");
            // The commands never ask for it; a request that does is refused, not guessed at.
            if (t.asInt64() == kVLDSettingTypeUnknown) return notHandled(": the setting of type Unknown cannot be read");
            settings.push_back(vld_settingRecord({t.asInt64(), currentValue(t.asInt64())}));
        }
        return completion(Value::dictionary({{kVLDRequestClassKey, Value(kAFGetSettingsResponseClass)},
                                             {"settings", Value::array(std::move(settings))}}),
                          std::nullopt);
    }

    std::vector<VLDTaskSettingChange> changes;
    for (const auto& record : list->elements()) {
        auto setting = vld_settingFromRecord(record);
        if (!setting) return notHandled("");
        if (setting->type == kVLDSettingTypeUnknown) return notHandled(": the setting of type Unknown cannot be set");
        changes.push_back({setting->type, currentValue(setting->type), setting->value});
    }
    const bool apply = request.payload.getBool("applyChanges").value_or(false);
    const bool failOnDisconnect = request.payload.getBool("failOnVeloraDisconnectWarnings").value_or(false);
    if (apply)
        for (const auto& change : changes) {
            const bool on = boolOf(change.valueAfterUpdate).value_or(false);
            // The reply will refuse this change; making it anyway would cut the assistant off unasked.
            if (failOnDisconnect && change.settingType == kVLDSettingTypeAirplaneMode && on) continue;
            if (sameValue(change.valueBeforeUpdate, change.valueAfterUpdate)) continue;
            if (!writeValue(change.settingType, on)) {
                AFLog(3, AFLogContext::Service, "Settings handler could not write setting of type {}", change.settingType);
                if (completion) completion(std::nullopt, writeFailedError());
                return;
            }
        }
    if (!completion) return;
    std::vector<Value> records;
    for (const auto& change : changes) records.push_back(vld_settingChangeRecord(change));
    completion(Value::dictionary({{kVLDRequestClassKey, Value(kAFSetSettingsResponseClass)}, {"settingChanges", Value::array(std::move(records))}}),
               std::nullopt);
}
