#include "velorad/Domains/VLDAssistantRequests.h"

#include "kestros/af/AFConstants.h"
#include "kestros/vco/VCOClasses.h"

using namespace kestros::vco;
using kestros::plist::Value;

kestros::Error vld_requestNotHandledError() { return kestros::Error(kestros::af::kAFAssistantErrorDomain, kAFVeloraRequestNotHandledErrorCode); }

std::string vld_requestClass(const std::optional<Value>& record) {
    if (!record || !record->isDictionary()) return {};
    return record->getString(kVLDRequestClassKey).value_or("");
}

Value vld_requestSucceededResponse() { return Value::dictionary({{kVLDRequestClassKey, Value(kAFVeloraRequestSucceededResponseClass)}}); }

bool vld_isRequestSucceededResponse(const std::optional<Value>& response) {
    if (vld_requestClass(response) == kAFVeloraRequestSucceededResponseClass) return true;
    // An application's taskmaster answers a request it delivered with the launch it made.
    return response && response->isDictionary() && response->getBool("launched").value_or(false);
}

namespace {
std::optional<std::string> freshAceId() { return VCOCommandSucceeded::commandSucceeded()->aceId(); }
}  // namespace

AceObjectPtr vld_aceResponseCommandGenericErrorRepresentation(const AceObjectPtr& command) {
    auto failed = VCOCommandFailed::create();
    failed->setAceId(freshAceId());
    if (command) failed->setRefId(command->aceId());
    failed->setErrorCode(VCOGenericErrorErrorCode);
    return failed;
}

AceObjectPtr vld_commandFailed() {
    auto failed = VCOCommandFailed::create();
    failed->setAceId(freshAceId());
    return failed;
}

AceObjectPtr vld_commandSucceeded(const AceObjectPtr& command) {
    auto succeeded = VCOCommandSucceeded::commandSucceeded();
    if (command) succeeded->setRefId(command->aceId());
    return succeeded;
}

AceObjectPtr vld_replyOfClass(const std::string& group, const std::string& className, const AceObjectPtr& command,
                              Value properties) {
    kestros::plist::Dictionary d;
    d.set(AceObjectClassPListKey, Value(className));
    d.set(AceObjectGroupPListKey, Value(group));
    if (auto id = freshAceId()) d.set(AceObjectAceIdPListKey, Value(*id));
    if (command && command->aceId()) d.set(AceObjectRefIdPListKey, Value(*command->aceId()));
    d.set(AceObjectPropertiesPListKey, std::move(properties));
    auto made = AceObject::newAceObjectWithDictionary(std::move(d).freeze());
    return made ? *made : nullptr;
}

std::optional<Value> vld_embeddedObjectProperties(const std::optional<Value>& object) {
    if (!object || !object->isDictionary()) return std::nullopt;
    const Value* properties = object->get(AceObjectPropertiesPListKey);
    if (!properties) return Value::dictionary({});
    if (!properties->isDictionary()) return std::nullopt;
    return *properties;
}

AceObjectPtr vld_embeddedCommand(const std::optional<Value>& object) {
    if (!object || !object->isDictionary()) return nullptr;
    auto made = AceObject::newAceObjectWithDictionary(*object);
    if (!made || !(*made)->isClientBound()) return nullptr;
    return *made;
}
