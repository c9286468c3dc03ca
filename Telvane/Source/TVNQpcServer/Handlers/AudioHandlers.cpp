#include "Telvane/Source/TVNQpcServer/Handlers/AudioHandlers.h"

#include <atomic>

#include "QRM/Modules/Data/CFRunLoopEventSender.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/TVNQpcServer/Handlers/CallsRadioAccess.h"
#include "Telvane/Source/TVNQpcServer/Handlers/CallsRequestArgs.h"
#include "kestros/base/Singleton.h"

using namespace kestros::qpc;

namespace audio_handlers {
namespace {
// Written and read on the callback queue only; false at start.
std::atomic<bool>& voiceMute() {
    static std::atomic<bool>* flag = [] {
        auto* made = new std::atomic<bool>(false);
        kestros::registerSingletonReset([made] { made->store(false); });
        return made;
    }();
    return *flag;
}
}  // namespace

void setVoiceMute(const qpc_object_t& request) {
    if (!hasRadioModels(kAudioModel)) return;
    bool mute = calls_args::getBool(request, "kAudioMuteState");
    voiceMute().store(mute);
    makeStaticLogger(kQRMLogModuleMisc).logf(fku::level::kInfo, "##### server_FNKSetVoiceMute:mute=%d #####", mute ? 1 : 0);
    CallsRadioAccess::instance()->setVoiceMute(mute);
    const int64_t args[] = {mute ? 1 : 0};
    CFRunLoopEventSender::post(kFNKEventVoiceMuteStatusChange, 1, args, std::nullopt);
}

void getVoiceMute(const qpc_object_t&, qpc_object_t& reply) {
    qpc_dictionary_set_bool(reply, "kAudioMuteState", voiceMute().load());
}

}  // namespace audio_handlers

void registerAudioRequestHandlers(TVNQpcServer& server) {
    using namespace audio_handlers;
    const int tokens[] = {
        TVNQpcServer::registerHandler(0, server, "kAudioSetVoiceMute", TVNQpcServer::Handler(setVoiceMute),
                                      kQpcEntitlementSpi),
        TVNQpcServer::registerHandler(0, server, "kAudioGetVoiceMute", TVNQpcServer::ReplyHandler(getVoiceMute),
                                      kQpcEntitlementSpi),
    };
    (void)tokens;
}

static int s_audioToken = TVNQpcServer::registerHandlerSetup(0, registerAudioRequestHandlers);
