// The IMS agent's call-status events as the IMS command driver receives them: a property list
// (any form) whose top-level dictionary is the event's dictionary, handed to the driver's
// indication handling with a delegate that answers like a controller with calls. The first byte
// picks the driver's calls: bit 0 adds an active call, bit 1 a waiting one.
#include <cstdlib>

#include "FuzzSupport.h"
#include "QRM/Modules/CallModule/IMSCommandDriver.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"

namespace {

struct QuietDelegate : CommandDriverDelegateBase {
    std::vector<CallInfo> active, waiting;
    void handleCallDialing(const CallInfo&) override {}
    void handleCallDialedByDriver(const CallInfo&) override {}
    void handleDialFailed(const std::optional<CallUuid>&) override {}
    void handleCallAlerting(const CallInfo&) override {}
    void handleCallActive(const CallInfo&, bool) override {}
    void handleCallEnded(CallInfo, bool) override {}
    void handleIncomingCall(const CallInfo&, std::weak_ptr<CallCommandDriver>) override {}
    void handleCallWaiting(const CallInfo&) override {}
    void handleRingbackTone(const CallInfo&, bool) override {}
    void handleMediaStatus(const CallInfo&, bool) override {}
    void handleUSSDIndication(bool, const std::string&, USSDEncoding, bool) override {}
    void handleUSSDReply(const std::string&, bool, bool) override {}
    void handleCallHeld(const CallInfo&) override {}
    void handleCallsMerged(const CallInfo&) override {}
    void handleMergeFailed() override {}
    bool areVoiceCallsAllowed() override { return true; }
    void handleCapabilitiesChanged() override {}
    // Counts active and waiting calls together, so a first byte with both low bits set makes this
    // 2.
    int getNumberOfCurrentCalls() override { return static_cast<int>(active.size() + waiting.size()); }
    std::vector<CallInfo> getActiveCalls() override { return active; }
    // The result alone says whether `out` was filled: with nothing waiting it returns false and
    // leaves `out` as the caller passed it.
    bool getWaitingCall(CallInfo& out) override {
        if (waiting.empty()) return false;
        out = waiting.front();
        return true;
    }
    std::vector<CallInfo> getHeldCalls() override { return {}; }
    // Looks through the active calls only. The calls added below have a uuid, so an empty optional
    // matches none of them and `out` stays untouched.
    bool getCallInfo(const std::optional<CallUuid>& uuid, CallInfo& out) override {
        for (auto& c : active)
            if (c.uuid == uuid) {
                out = c;
                return true;
            }
        return false;
    }
    void handleDriverCrashed(const std::shared_ptr<CallCommandDriver>&) override {}
    void triggerSilentRedialOverCS(CallInfo, SilentRedialOverCSReason) override {}
    void triggerSilentRedialOverIMS(const CallInfo&, SilentRedialOverIMSReason) override {}
    std::vector<CallInfo> getAllCalls() override { return active; }
    void handleCallerIdUpdate(const CallInfo&) override {}
    void setCallSubTypeForAllCalls(PhoneCallSubType) override {}
    std::shared_ptr<CallAudioDriver> getAudioDriver() override { return nullptr; }
    bool getAlertingCall(CallInfo&) override { return false; }
    void handleFrequencyLevel(bool, uint32_t, const std::vector<uint8_t>&) override {}
    void handleEmergencyModeExited(bool) override {}
    uint32_t getTrafficChannelCallId() override { return 255; }
    void handleHoldFailed() override {}
};

}  // namespace

// The input is one selector byte followed by the property list. Nothing is compared afterwards, so
// a finding shows itself as a crash or a sanitizer report. The lower size bound is what allows
// `data[0]` to be read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kestros::fuzz::kMaxInput) return 0;
    // Decoding starts at the second byte; a one-byte input hands the decoder an empty span.
    auto value = kestros::plist::decode(std::span<const uint8_t>(data + 1, size - 1));
    if (!value.ok() || !value->isDictionary()) return 0;
    auto dict = kestros::qpc::fromPlist(*value);
    // Static, so one queue serves every input of the process, while the delegate and the driver
    // are made anew for each.
    static auto queue = kestros::dispatch::Queue::createSerial("CallController");
    auto delegate = std::make_shared<QuietDelegate>();
    CallInfo call;
    call.uuid = uuidFromWords(1, 2, 3, 4);
    call.callId = 1;
    if (data[0] & 1) delegate->active.push_back(call);
    // Bits other than the low two are ignored: 0x02 gives a waiting call alone, 0x03 gives an
    // active call with id 1 and a waiting one with id 2. Both carry the same uuid, because `call`
    // is reused and only its id changes.
    if (data[0] & 2) {
        call.callId = 2;
        delegate->waiting.push_back(call);
    }
    // The driver lives on its queue, as on the device.
    queue->sync([&] {
        // `sync` returns only after the block has run, so capturing the locals by reference holds,
        // and the block gives up its driver reference on the queue too.
        auto driver = IMSCommandDriver::create(queue, delegate);
        CallInfo known;
        known.uuid = uuidFromWords(1, 2, 3, 4);
        // Id 1 gets the uuid of the delegate's active call, so both sides can mean the same call.
        // With bit 0 clear, the driver knows a call that the delegate's `getCallInfo` does not
        // find.
        driver->addCallInfoForId(known, 1);
        driver->handleCallStatusChanged(dict);
        // The same dictionary goes in again as two numbered events, on the same driver, so each
        // meets whatever state the step before it left.
        driver->handleImsEvent(17, dict);
        driver->handleImsEvent(23, dict);
    });
    return 0;
}
