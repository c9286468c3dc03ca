#pragma once

// The pass-through request and response: a request that carries the client-bound command itself,
// for handlers that work on the command, and a response that carries the reply command the
// handler formed. Both are records like the other requests (a dictionary whose "class" names the
// kind) and that record is also their archive: the command, or the reply, sits under its archive
// key in the command framework's dictionary form, beside the base request's refId.

#include <optional>
#include <string>

#include "kestros/plist/Value.h"
#include "kestros/vco/AceObject.h"
#include "velorad/Domains/VLDVeloraTaskService.h"

inline constexpr const char* kVLDAcePassthroughVeloraRequestClass = "VLDAcePassthroughVeloraRequest";
inline constexpr const char* kVLDAcePassthroughVeloraResponseClass = "VLDAcePassthroughVeloraResponse";
inline constexpr const char* kVLDAcePassthroughVeloraRequestClientBoundCommandKey = "AcePassthroughVeloraRequestClientBoundCommand";
inline constexpr const char* kVLDAcePassthroughVeloraResponseReplyCommandKey = "AcePassthroughVeloraResponseReplyCommand";
// The base request's coding: the refId the task service set.
inline constexpr const char* kVLDVeloraRequestRefIdKey = "refId";

// A new pass-through request that carries the command (none for no command).
std::optional<VLDVeloraRequest> vld_passthroughRequestWithClientBoundCommand(const kestros::vco::AceObjectPtr& command);
bool vld_isPassthroughRequest(const VLDVeloraRequest& request);
// The command a pass-through request carries; none for another request, or when the record holds
// no readable command object.
kestros::vco::AceObjectPtr vld_passthroughRequestClientBoundCommand(const VLDVeloraRequest& request);
// createResponseWithReplyCommand: a new pass-through response to the request. A missing reply is
// a programming error.
kestros::plist::Value vld_passthroughResponseWithReplyCommand(const VLDVeloraRequest& request,
                                                              const kestros::vco::AceObjectPtr& replyCommand);
bool vld_isPassthroughResponse(const std::optional<kestros::plist::Value>& response);
// The reply a pass-through response carries; none for another response or an unreadable reply.
kestros::vco::AceObjectPtr vld_passthroughResponseReplyCommand(const std::optional<kestros::plist::Value>& response);

// The archive of a request: its record with the refId; and back. Restoring takes any command
// object under the archive key and nothing else: a record of another kind, or whose command is no
// command object, is none.
kestros::plist::Value vld_archivedVeloraRequest(const VLDVeloraRequest& request);
std::optional<VLDVeloraRequest> vld_veloraRequestFromArchive(const kestros::plist::Value& archive);
