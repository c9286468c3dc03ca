#pragma once
// A state-machine delegate that writes each call it gets as one line, with scripted answers to
// its questions and optional hooks run inside an operation.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "QRM/Modules/CallModule/Call.h"
#include "QRM/Modules/CallModule/CallStatusState.h"

class RecordingStatusDelegate : public CallStatusState::DelegateBase {
public:
    std::vector<std::string> calls;
    bool shouldDialAnswer = true;
    bool visibleAnswer = true;
    bool validCallIdAnswer = false;
    std::function<void()> onDialRequest;

    void handleDialRequest(const Uuid&) override {
        calls.push_back("handleDialRequest");
        if (onDialRequest) onDialRequest();
    }
    bool shouldDial(const Uuid&) override {
        calls.push_back("shouldDial");
        return shouldDialAnswer;
    }
    void dial(const Uuid&) override { calls.push_back("dial"); }
    void updateCallStatus(CallStatus s, const Uuid&) override {
        calls.push_back(std::string("updateCallStatus(") + toString(s) + ")");
    }
    void updateCallStatusForCall(CallStatus s, const std::shared_ptr<Call>&) override {
        calls.push_back(std::string("updateCallStatusForCall(") + toString(s) + ")");
    }
    void handleAnswerWaitingHoldOther(const Uuid&, const std::string& s) override {
        calls.push_back("handleAnswerWaitingHoldOther(" + s + ")");
    }
    void handleAnswerWaitingEndActive(const Uuid&, const std::string& s, int& n) override {
        calls.push_back("handleAnswerWaitingEndActive(" + s + "," + std::to_string(n) + ")");
    }
    void handleAnswerCall(const Uuid&, const std::string& s) override { calls.push_back("handleAnswerCall(" + s + ")"); }
    void processCallDisconnect(const Uuid&, bool endAudio, bool mo) override {
        calls.push_back(std::string("processCallDisconnect(") + (endAudio ? "1" : "0") + "," + (mo ? "1" : "0") + ")");
    }
    void endThisCall(const Uuid&) override { calls.push_back("endThisCall"); }
    void sendToVoicemail(const std::shared_ptr<Call>&, bool user) override {
        calls.push_back(std::string("sendToVoicemail(") + (user ? "1" : "0") + ")");
    }
    void sendEndingAudioTones(const Uuid&) override { calls.push_back("sendEndingAudioTones"); }
    void setStartTime(const Uuid&) override { calls.push_back("setStartTime"); }
    void setAudioSource(const Uuid&, const std::string& s) override { calls.push_back("setAudioSource(" + s + ")"); }
    bool hasValidCallId(const Uuid&) override {
        calls.push_back("hasValidCallId");
        return validCallIdAnswer;
    }
    bool isCallVisible(const Uuid&) override {
        calls.push_back("isCallVisible");
        return visibleAnswer;
    }
    void handleCallsEnded() override { calls.push_back("handleCallsEnded"); }
    void handleCallWentActive(const Uuid&) override { calls.push_back("handleCallWentActive"); }
    void startDTMFDigit(const std::shared_ptr<Call>&, uint8_t d) override {
        calls.push_back("startDTMFDigit(" + std::string(1, static_cast<char>(d)) + ")");
    }
    void stopDTMFDigit(const std::shared_ptr<Call>&) override { calls.push_back("stopDTMFDigit"); }
    void removeEndedCall(const std::shared_ptr<Call>&) override { calls.push_back("removeEndedCall"); }
    void playCallWaitingTones(bool r) override { calls.push_back(std::string("playCallWaitingTones(") + (r ? "1" : "0") + ")"); }
    void submitHandoverMetric(bool ok, const std::shared_ptr<Call>&) override {
        calls.push_back(std::string("submitHandoverMetric(") + (ok ? "1" : "0") + ")");
    }
    void submitUncipheredConnectionMetric() override { calls.push_back("submitUncipheredConnectionMetric"); }
    void sendAudioToneRelay(const std::shared_ptr<Call>&) override { calls.push_back("sendAudioToneRelay"); }
};
