#pragma once

// A client's request info as the ACE command that starts the request, with the speech options to
// go with it; hand-over payloads copied into a request info.

#include <optional>

#include "kestros/af/AFRequestInfo.h"
#include "kestros/vco/VCOClasses.h"

class VLDRemoteRequestHelper;

// The start command, first match wins: for a request the paired device started (notify state),
// the helper's remote info (text, else hand-over data, else its URL string is copied into info and
// there is no command); otherwise text, direct action, hand-over data, corrected speech. Nothing
// (logged) when none applies.
kestros::vco::AceObjectPtr vldRequestCommandWithRequestHelper(kestros::af::AFRequestInfo& info,
                                                             const VLDRemoteRequestHelper* helper);
// Options with activation event 1 for hand-over data or a paired-device request; none otherwise.
std::optional<kestros::af::AFSpeechRequestOptions> vldRequestOptions(const kestros::af::AFRequestInfo& info);
// A session payload sets the hand-over data, a link payload the URL string; others change nothing.
void vldSetPayloadOnRequestInfo(const kestros::vco::AceObject& payload, kestros::af::AFRequestInfo& info);
void vldSetRelavoPayload(kestros::af::AFRequestInfo& info, const kestros::vco::AceObject& payload);
