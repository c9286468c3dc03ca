#pragma once
// A command driver that records every command the controller gives it, with capabilities a test
// sets; made the preferred driver, it stands in for the bearer.
#include <string>
#include <vector>

#include "QRM/Modules/CallModule/CallCommandDriver.h"

struct RecordingCommandDriver : CallCommandDriver {
    explicit RecordingCommandDriver(kestros::dispatch::QueuePtr queue,
                                    CallCommandDriverType type = CallCommandDriverType::Zentrel)
        : CallCommandDriver(std::move(queue), "RecordingCommandDriver"), type_(type) {
        setCapability(CapabilityKey::kMaxSupportedCallCountKey, 6);
    }
    std::vector<std::string> commands;
    std::vector<CallInfo> records;  // the record of each command that takes one
    std::vector<std::optional<CallUuid>> uuids;
    int endedCount = 0;  // what answerWaitingEndActive reports as ended

    void start() override { commands.push_back("start"); }
    bool isReadyToDial(bool) override { return true; }
    bool prepareToDial(CallInfo) override { return true; }
    void dial(const CallInfo& info) override { note("dial", info); }
    void answerWaitingHoldOther(const std::optional<CallUuid>& u) override { note("answerWaitingHoldOther", u); }
    void answerWaitingEndActive(int& n) override {
        commands.push_back("answerWaitingEndActive");
        n += endedCount;
    }
    void answerIncomingCall(const CallInfo& info) override { note("answerIncomingCall", info); }
    void holdUnHoldActiveCall(const std::optional<CallUuid>& u) override { note("holdUnHoldActiveCall", u); }
    void swapCalls(const std::optional<CallUuid>& u) override { note("swapCalls", u); }
    void mergeCalls() override { commands.push_back("mergeCalls"); }
    void makeCallPrivate(const CallInfo& info) override { note("makeCallPrivate", info); }
    void sendToVoicemail(const std::optional<CallUuid>& u, VoicemailReason r) override {
        note("sendToVoicemail", u);
        reasons.push_back(r);
    }
    void endHeldCalls() override { commands.push_back("endHeldCalls"); }
    void endThisCall(const CallInfo& info) override { note("endThisCall", info); }
    void endCallDueToHandover(const CallInfo&) override {}
    void endAllCalls() override { commands.push_back("endAllCalls"); }
    void endAllCallsAlias() override { commands.push_back("endAllCallsAlias"); }
    void explicitCallTransfer() override { commands.push_back("explicitCallTransfer"); }
    void enableVoicePrivacy(bool e) override { commands.push_back(e ? "enableVoicePrivacy(1)" : "enableVoicePrivacy(0)"); }
    void playCallWaitingTone() override { commands.push_back("playCallWaitingTone"); }
    void sendEndingAudioTones(const CallInfo& info) override { note("sendEndingAudioTones", info); }
    void writeDisconnectStats(const CallInfo& info) override { note("writeDisconnectStats", info); }
    void notifyCallEnded() override { commands.push_back("notifyCallEnded"); }
    void applyCallSource(const CallInfo& info) override { note("applyCallSource", info); }
    void sendDTMFDigits(const std::vector<char>&, uint32_t) override { commands.push_back("sendDTMFDigits"); }
    void startDTMF(uint8_t d, uint32_t id, int32_t) override {
        commands.push_back("startDTMF(" + std::string(1, static_cast<char>(d)) + "," + std::to_string(id) + ")");
    }
    void stopDTMF(uint32_t id, int32_t) override { commands.push_back("stopDTMF(" + std::to_string(id) + ")"); }
    void cancelUssdSession() override { commands.push_back("cancelUssdSession"); }
    void sendUSSDProcedure(const std::string& t) override { commands.push_back("sendUSSDProcedure(" + t + ")"); }
    void sendUSSDUserReply(const std::string& t) override { commands.push_back("sendUSSDUserReply(" + t + ")"); }
    bool isUSSDSupported() override { return ussdSupported; }
    bool ussdEnabled() override { return ussdOn; }
    bool ussdSupported = false;
    bool ussdOn = false;
    CallCommandDriverType getType() const override { return type_; }
    void sendCallStatus(nas::ImsCallStatus, int32_t) override {}
    void setEmergencyCallbackMode(bool on) override { commands.push_back(on ? "setEmergencyCallbackMode(1)" : "setEmergencyCallbackMode(0)"); }
    bool areVoiceCallsAllowedRightNow() override { return true; }

    std::vector<VoicemailReason> reasons;
    // The commands whose name starts with prefix, in order.
    std::vector<std::string> named(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& c : commands)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }

private:
    void note(const char* name, const CallInfo& info) {
        commands.push_back(name);
        records.push_back(info);
    }
    void note(const char* name, const std::optional<CallUuid>& u) {
        commands.push_back(name);
        uuids.push_back(u);
    }
    CallCommandDriverType type_;
};
