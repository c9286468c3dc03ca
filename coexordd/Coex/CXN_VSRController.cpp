/*
 * Stores the target bit rate a video-call client reports and notifies the policy manager; in the
 * other direction, sends the client a rate capability or a request for its configuration. The two
 * rates are atomics, so the getters read them without a lock.
 */
#include "coexordd/Coex/CXN_VSRController.h"

#include <cstdio>

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_Message.h"
#include "coexordd/Coex/CXN_PolicyManager.h"

using namespace kestros::qpc;

namespace {
long long ll(uint64_t v) { return static_cast<long long>(v); }
}  // namespace

void CXN_VSRController::handleMessage(const qpc_object_t& message) {
    uint64_t id = CXN_Message::idOf(message);
    CXN_Logging::logLevel(COEX_Trace, "Received VSR message-id: %lld", ll(id));
    if (id == kCXNVSRCallConfigMessage) handleVisoralCallConfig(message);
    else CXN_Logging::logLevel(COEX_Error, "Unknown VSR Message id: %lld", ll(id));
}

void CXN_VSRController::handleVisoralCallConfig(const qpc_object_t& message) {
    // An argument entry that is not a dictionary reads as no target (0), as every typed read does.
    if (qpc_object_t args = qpc_dictionary_get_value(message, kCXNMessageArgs))
        mCurrentCallTargetBitRate = qpc_dictionary_get_uint64(args, "kCXNVSRCallConfig_TargetBitRate");
    CXN_Logging::logLevel(COEX_Info, "VSR Current Bit RateTarget: %lld", ll(mCurrentCallTargetBitRate));
    // Comes after the store, so a policy manager that reads the target during this call sees the
    // new rate. A message without arguments keeps the old target and still notifies.
    CXN_PolicyManagerSingleton().handleSessionNotification(kCXNVSRCallConfigMessage);
}

// The last rate starts at 0, so a reset on a new controller sends nothing. Going from 0 to 500
// sends 500, a second 500 is only logged, and a reset then sends 0.
void CXN_VSRController::setVSRRate(uint64_t rate) {
    if (rate == mCurrentBitRate) {
        CXN_Logging::logLevel(COEX_Detail, "Already at VSR Rate :%lld", ll(rate));
        return;
    }
    mCurrentBitRate = rate;
    CXN_Logging::logLevel(COEX_Info, "Modulating VSR data rate to %lld", ll(rate));
    qpc_object_t args = qpc_dictionary_create();
    qpc_dictionary_set_uint64(args, "kCXNVSRCallConfig_BitrateCapability", rate);
    qpc_dictionary_set_uint64(args, "kCXNVSRCallConfig_InterferenceLevel", 0);
    sendMessage(kCXNVSRSetBitrateMessage, args);
}

void CXN_VSRController::getVisoralCallConfig() {
    CXN_Logging::logLevel(COEX_Trace, "Asking for VSR data rate");
    sendMessage(kCXNVSRGetCallConfigMessage, nullptr);
}

std::string CXN_VSRController::description() const {
    char text[64];
    // 30 characters of text, at most 20 for the number and the final null make 51, which fits the
    // 64.
    std::snprintf(text, sizeof text, "VSR Current Bit Rates Target: %lld", ll(mCurrentCallTargetBitRate));
    return text;
}
