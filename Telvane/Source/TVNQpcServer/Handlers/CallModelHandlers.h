#pragma once
// The call API of the client service: call state, dialling, answering and ending, call records,
// USSD, DTMF, the alternate call list of other call providers, and service provisioning.
// Handlers run on the server's callback queue.
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"

namespace call_model_handlers {

using kestros::qpc::qpc_object_t;

// Radio-model gates.
inline constexpr uint32_t kCallModel = 0x1000000;
inline constexpr uint32_t kAlternateCallListModel = 0x1;
inline constexpr uint32_t kUssdDtmfAlternative = 0x18;
inline constexpr uint32_t kVoicemailModel = 0x2000;
inline constexpr uint32_t kUssdReplyModel = 0x3000;
inline constexpr uint32_t kManufacturerMmiModel = 0x10000;
inline constexpr uint32_t kOtaspModel = 0x1100000;

void getProperty(const qpc_object_t& request, qpc_object_t& reply);
void setProperty(const qpc_object_t& request);
void setPropertySync(const qpc_object_t& request, qpc_object_t& reply);
void createPrivateConversation(const qpc_object_t& request);
void answer(const qpc_object_t& request);
void answerWaitingCallEndingHeld(const qpc_object_t& request);
void end(const qpc_object_t& request);
void sendToVoicemail(const qpc_object_t& request);
void updateCallStatus(const qpc_object_t& request);
void dialService(const qpc_object_t& request, qpc_object_t& reply);
void dial(const qpc_object_t& request, qpc_object_t& reply);
void getNextCallInfo(const qpc_object_t& request, qpc_object_t& reply);
void getAllCallInfo(const qpc_object_t& request, qpc_object_t& reply);
void sendUssdResponse(const qpc_object_t& request);
void cancelUssdSession(const qpc_object_t& request);
void setDtmfToneProperty(const qpc_object_t& request);
void getDtmfToneProperty(const qpc_object_t& request, qpc_object_t& reply);
void addHeldToMultiPartyCall(const qpc_object_t& request, qpc_object_t& reply);
void holdActive(const qpc_object_t& request);
void resumeHeld(const qpc_object_t& request, qpc_object_t& reply);
void swap(const qpc_object_t& request, qpc_object_t& reply);
void startOtasp(const qpc_object_t& request);
void registerService(const qpc_object_t& request, qpc_object_t& reply);
void unregisterService(const qpc_object_t& request);
void addCall(const qpc_object_t& request, qpc_object_t& reply);
void enableSilentHours(const qpc_object_t& request);
void getIsValidEmergencyNumber(const qpc_object_t& request, qpc_object_t& reply);
void setAltCallAnswered(const qpc_object_t& request, qpc_object_t& reply);
void getAltCallAnswered(const qpc_object_t& request, qpc_object_t& reply);
void switchCallSource(const qpc_object_t& request);
void pullCallFromOtherDevice(const qpc_object_t& request, qpc_object_t& reply);
void pullCallIsPossible(const qpc_object_t& request, qpc_object_t& reply);
void callMediaStatus(const qpc_object_t& request, qpc_object_t& reply);

}  // namespace call_model_handlers

void registerCallModelRequestHandlers(TVNQpcServer& server);
