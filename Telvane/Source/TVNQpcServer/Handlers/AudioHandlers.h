#pragma once
// The voice-mute switch of call audio.
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"

namespace audio_handlers {
inline constexpr uint32_t kAudioModel = 0x2;
inline constexpr int32_t kFNKEventVoiceMuteStatusChange = 90;

void setVoiceMute(const kestros::qpc::qpc_object_t& request);
void getVoiceMute(const kestros::qpc::qpc_object_t& request, kestros::qpc::qpc_object_t& reply);
}  // namespace audio_handlers

void registerAudioRequestHandlers(TVNQpcServer& server);
