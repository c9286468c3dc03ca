#pragma once

// The back ends of the telephony client library. The process uses one, set with FNKSetCallSource
// (the telephony daemon's client when none was set). Each back end keeps the handles of its calls
// and posts the telephony centre's notifications as its calls change.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"
#include "kestros/telephony/FNKCall.h"

class FNKCallSource {
public:
    virtual ~FNKCallSource() = default;
    virtual std::vector<FNKCallRef> copyCurrentCalls(bool useCache) = 0;
    virtual FNKCallRef dial(const std::string& number, const FNKDialOptions& options) = 0;
    virtual void answer(const FNKCallRef& call, const std::string& audioSource) = 0;
    virtual void hold(const FNKCallRef& call) = 0;
    virtual void resume(const FNKCallRef& call) = 0;
    virtual void disconnect(const FNKCallRef& call) = 0;
    virtual void disconnectAll() = 0;
    // By default built from the single-call requests.
    virtual void disconnectActiveAndResumeHeld();
    virtual void answerEndingActive(const FNKCallRef& call, const std::string& audioSource);
    virtual void answerEndingHeld(const FNKCallRef& call, const std::string& audioSource);
    virtual void swap() {}
    virtual void joinConference(const FNKCallRef&) {}
    virtual void leaveConference(const FNKCallRef&) {}
    virtual void dtmfStart(const FNKCallRef&, unsigned char) {}
    virtual void dtmfStop(const FNKCallRef&) {}
    virtual std::optional<std::string> hardPauseDigits(bool* readyToSend) = 0;
    virtual void sendHardPauseDigitsNow() {}
    virtual bool mediaStatusActive() = 0;
    virtual void setVoiceMute(bool) {}
    virtual FNKCallRef pullCallFromOtherDevice(const kestros::plist::Value&) { return nullptr; }
    virtual bool isCallRelavoPossible() { return false; }
    // The handle of a known call, for handles rebuilt from serialized data.
    virtual FNKCallRef callWithUUID(const std::string& uuid) = 0;
};

void FNKSetCallSource(std::shared_ptr<FNKCallSource> source);
std::shared_ptr<FNKCallSource> FNKCurrentCallSource();

// A call source driven by a script: tests and the device simulator place incoming calls, let the
// remote side answer or hang up, and see what the client asked for. Changes post their
// notifications at once (they are delivered on the main queue).
class FNKScriptedCallSource : public FNKCallSource {
public:
    struct Action {
        std::string what;  // "dial", "answer", "hold", "resume", "disconnect", "disconnectAll", "dtmfStart", ...
        std::string uuid;
        std::string argument;
    };

    // A new incoming (ringing) call from number.
    FNKCallRef incomingCall(const std::string& number, const std::string& name = {});
    // The remote side answers an outgoing call / hangs up (with the network's cause text).
    void remoteAnswer(const FNKCallRef& call);
    void remoteHangUp(const FNKCallRef& call, const std::string& cause = "kFNKCallDisconnectNoError");
    void setStatus(const FNKCallRef& call, int status);
    void setHardPauseDigits(std::optional<std::string> digits, bool readyToSend);
    void setMediaStatusActive(bool active);
    // The daemon's answers that change without a call: each posts its notification.
    void setCallManagementState(kestros::plist::Value state);
    void setCallRelavoPossible(bool possible);
    void failNextDial() { failNextDial_ = true; }
    std::vector<Action> actions() const;

    std::vector<FNKCallRef> copyCurrentCalls(bool useCache) override;
    FNKCallRef dial(const std::string& number, const FNKDialOptions& options) override;
    void answer(const FNKCallRef& call, const std::string& audioSource) override;
    void hold(const FNKCallRef& call) override;
    void resume(const FNKCallRef& call) override;
    void disconnect(const FNKCallRef& call) override;
    void disconnectAll() override;
    // Recorded as "listDisconnect", "answerEndingActive" and "answerEndingHeld".
    void disconnectActiveAndResumeHeld() override;
    void answerEndingActive(const FNKCallRef& call, const std::string& audioSource) override;
    void answerEndingHeld(const FNKCallRef& call, const std::string& audioSource) override;
    void dtmfStart(const FNKCallRef& call, unsigned char key) override;
    void dtmfStop(const FNKCallRef& call) override;
    std::optional<std::string> hardPauseDigits(bool* readyToSend) override;
    void sendHardPauseDigitsNow() override;
    bool mediaStatusActive() override;
    bool isCallRelavoPossible() override;
    FNKCallRef callWithUUID(const std::string& uuid) override;

private:
    // Ends the calls of one status, without recording an action.
    void endCallsWithStatus(int status);
    void change(const FNKCallRef& call, const std::function<void(FNKCallFields&)>& edit, const std::string& action,
                const std::string& argument = {});
    mutable std::mutex m_;
    std::vector<FNKCallRef> calls_;
    std::vector<Action> actions_;
    std::optional<std::string> hardPauseDigits_;
    bool readyToSend_ = false;
    bool mediaActive_ = false;
    bool relavoPossible_ = false;
    bool failNextDial_ = false;
};

// The telephony daemon's client: requests to "com.quillon.telvane.qpc" (kCallModelGetAllCallInfo,
// kCallModelDial, kCallModelAnswer, kCallModelEnd, kCallHoldActive, kCallResumeHeld, DTMF, media
// status, kPullCallIsPossible), registration for the call events, and a refresh of the call list at
// each event; the call-management and pull-possible events post their own notifications instead.
// The daemon's restart (the connection interrupted) posts the restart notification.
class FNKTelvaneCallSource : public FNKCallSource, public std::enable_shared_from_this<FNKTelvaneCallSource> {
public:
    static std::shared_ptr<FNKTelvaneCallSource> create(const std::string& clientName);
    ~FNKTelvaneCallSource() override;

    // Sends a request and waits for its reply, at most a few seconds (nullptr then, logged).
    kestros::qpc::qpc_object_t sendSync(const kestros::qpc::qpc_object_t& request);
    bool ping();

    std::vector<FNKCallRef> copyCurrentCalls(bool useCache) override;
    FNKCallRef dial(const std::string& number, const FNKDialOptions& options) override;
    void answer(const FNKCallRef& call, const std::string& audioSource) override;
    void hold(const FNKCallRef& call) override;
    void resume(const FNKCallRef& call) override;
    void disconnect(const FNKCallRef& call) override;
    void disconnectAll() override;
    void answerEndingActive(const FNKCallRef& call, const std::string& audioSource) override;
    void answerEndingHeld(const FNKCallRef& call, const std::string& audioSource) override;
    void dtmfStart(const FNKCallRef& call, unsigned char key) override;
    void dtmfStop(const FNKCallRef& call) override;
    std::optional<std::string> hardPauseDigits(bool* readyToSend) override;
    void sendHardPauseDigitsNow() override;
    bool mediaStatusActive() override;
    void setVoiceMute(bool muted) override;
    // The answer the daemon last announced; asked once while none came.
    bool isCallRelavoPossible() override;
    FNKCallRef callWithUUID(const std::string& uuid) override;

    // The telephony-centre notification that a call-management or pull-possible event gives (the
    // event's number and its details dictionary); none for other events or details of another
    // form. Exposed for the event fuzzer.
    static std::optional<std::pair<std::string, kestros::plist::Value>> callModelNotificationForEvent(
        int64_t number, const kestros::plist::Value& details);

    // Turns one record of the call list into fields (exposed for the record fuzzer).
    static std::optional<FNKCallFields> fieldsFromRecord(const kestros::qpc::qpc_object_t& record);

private:
    FNKTelvaneCallSource() = default;
    void start();
    void handleEvent(const kestros::qpc::qpc_object_t& event);
    void postCallEndedInDoNotDisturb(const kestros::qpc::qpc_object_t& record);
    void refresh(const std::optional<std::vector<FNKCallFields>>& records);
    std::optional<std::vector<FNKCallFields>> fetch();
    void send(const kestros::qpc::qpc_object_t& request);
    kestros::qpc::qpc_object_t requestFor(const char* name, const FNKCallRef& call = nullptr);

    std::string clientName_;
    kestros::dispatch::QueuePtr queue_;
    kestros::dispatch::QueuePtr replyQueue_;
    kestros::qpc::qpc_connection_t connection_;
    mutable std::mutex m_;
    std::vector<FNKCallRef> calls_;
    bool cacheValid_ = false;
    bool refreshing_ = false;
    std::optional<bool> relavoPossible_;
};
