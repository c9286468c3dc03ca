#include "velorad/Domains/VLDAcePassthroughVeloraRequest.h"

#include "kestros/base/Assert.h"
#include "velorad/Domains/VLDAssistantRequests.h"

using kestros::plist::Value;
using kestros::vco::AceObject;
using kestros::vco::AceObjectPtr;

namespace {

// Any object of the command framework under the key, nothing else.
AceObjectPtr aceObjectUnderKey(const Value& record, const char* key) {
    if (!record.isDictionary()) return nullptr;
    const Value* object = record.get(key);
    if (!object || !object->isDictionary()) return nullptr;
    auto made = AceObject::newAceObjectWithDictionary(*object);
    return made ? *made : nullptr;
}

}  // namespace

std::optional<VLDVeloraRequest> vld_passthroughRequestWithClientBoundCommand(const AceObjectPtr& command) {
    if (!command) return std::nullopt;
    kestros::plist::Dictionary d;
    d.set(kVLDRequestClassKey, Value(kVLDAcePassthroughVeloraRequestClass));
    d.set(kVLDAcePassthroughVeloraRequestClientBoundCommandKey, command->dictionary());
    return VLDVeloraRequest{std::string(), kVLDAcePassthroughVeloraRequestClass, std::move(d).freeze()};
}

bool vld_isPassthroughRequest(const VLDVeloraRequest& request) {
    return vld_requestClass(request.payload) == kVLDAcePassthroughVeloraRequestClass;
}

AceObjectPtr vld_passthroughRequestClientBoundCommand(const VLDVeloraRequest& request) {
    if (!vld_isPassthroughRequest(request)) return nullptr;
    return aceObjectUnderKey(request.payload, kVLDAcePassthroughVeloraRequestClientBoundCommandKey);
}

Value vld_passthroughResponseWithReplyCommand(const VLDVeloraRequest& request, const AceObjectPtr& replyCommand) {
    if (!replyCommand) kestros::assertionFailed("Invalid parameter not satisfying: replyCommand");
    kestros::plist::Dictionary d;
    d.set(kVLDRequestClassKey, Value(kVLDAcePassthroughVeloraResponseClass));
    // The base response remembers the request it answers.
    if (!request.requestId.empty()) d.set(kVLDVeloraRequestRefIdKey, Value(request.requestId));
    d.set(kVLDAcePassthroughVeloraResponseReplyCommandKey, replyCommand->dictionary());
    return std::move(d).freeze();
}

bool vld_isPassthroughResponse(const std::optional<Value>& response) {
    return vld_requestClass(response) == kVLDAcePassthroughVeloraResponseClass;
}

AceObjectPtr vld_passthroughResponseReplyCommand(const std::optional<Value>& response) {
    if (!vld_isPassthroughResponse(response)) return nullptr;
    return aceObjectUnderKey(*response, kVLDAcePassthroughVeloraResponseReplyCommandKey);
}

Value vld_archivedVeloraRequest(const VLDVeloraRequest& request) {
    kestros::plist::Dictionary d;
    if (request.payload.isDictionary())
        for (const auto& [key, value] : request.payload.entries()) d.set(key, value);
    d.set(kVLDRequestClassKey, Value(request.commandClass));
    if (request.requestId.empty())
        d.remove(kVLDVeloraRequestRefIdKey);
    else
        d.set(kVLDVeloraRequestRefIdKey, Value(request.requestId));
    return std::move(d).freeze();
}

std::optional<VLDVeloraRequest> vld_veloraRequestFromArchive(const Value& archive) {
    if (vld_requestClass(archive) != kVLDAcePassthroughVeloraRequestClass) return std::nullopt;
    auto command = aceObjectUnderKey(archive, kVLDAcePassthroughVeloraRequestClientBoundCommandKey);
    if (!command) return std::nullopt;
    auto request = vld_passthroughRequestWithClientBoundCommand(command);
    request->requestId = archive.getString(kVLDVeloraRequestRefIdKey).value_or("");
    return request;
}
