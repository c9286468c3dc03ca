#pragma once

// What the daemon's own request handlers share: the request and response records of the
// assistant-services framework as the task services carry them (a dictionary whose "class" names
// the kind), the not-handled error, and the replies every domain transformer falls back on.

#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/vco/AceObject.h"

inline constexpr const char* kVLDRequestClassKey = "class";
inline constexpr const char* kAFVeloraRequestSucceededResponseClass = "AFVeloraRequestSucceededResponse";
// A handler asked for a request kind it does not serve.
inline constexpr int64_t kAFVeloraRequestNotHandledErrorCode = 700;

kestros::Error vld_requestNotHandledError();
// The kind of a request or response record; empty for anything that is none.
std::string vld_requestClass(const std::optional<kestros::plist::Value>& record);
kestros::plist::Value vld_requestSucceededResponse();
// Also the answer of an application's taskmaster that delivered the request.
bool vld_isRequestSucceededResponse(const std::optional<kestros::plist::Value>& response);

// The generic error reply of a command: failed, referring to the command, the generic code, no reason.
kestros::vco::AceObjectPtr vld_aceResponseCommandGenericErrorRepresentation(const kestros::vco::AceObjectPtr& command);
kestros::vco::AceObjectPtr vld_commandFailed();
kestros::vco::AceObjectPtr vld_commandSucceeded(const kestros::vco::AceObjectPtr& command);
// A reply of the command's own group that the framework has no typed class for.
kestros::vco::AceObjectPtr vld_replyOfClass(const std::string& group, const std::string& className,
                                            const kestros::vco::AceObjectPtr& command,
                                            kestros::plist::Value properties = kestros::plist::Value::dictionary({}));
// The properties of an object embedded in a command (its dictionary form), or none.
std::optional<kestros::plist::Value> vld_embeddedObjectProperties(const std::optional<kestros::plist::Value>& object);
// An embedded command (show-and-perform actions), or none when it is not a readable command.
kestros::vco::AceObjectPtr vld_embeddedCommand(const std::optional<kestros::plist::Value>& object);
