#pragma once
// A scriptable stand-in for the separate IMS agent, on the agent's QPC name. It records every
// request, answers registration, and plays call indications: by itself (a started call goes
// DIALING, RINGING, ACTIVE; an ended one DISCONNECTED) and on command through its control service
// (an incoming call, any event with any dictionary, a restart that drops every client).
//
// Control requests ({"kCommand": ...} on kControlServiceName, each answered {"kOk": true, ...}):
//   "kRequests"      reply "kRequests": the recorded requests, oldest first
//   "kIncoming"      "kNumber" (optional), "kName" (optional): an INCOMING call; reply "kCallId"
//   "kStatus"        "kCallId", "kStatus", "kReason" (optional): one event 5
//   "kPlay"          "kEvent", "kDict" (optional): any event
//   "kAutoProgress"  "kValue": whether started calls progress by themselves (on at start)
//   "kEndReason"     "kValue": the disconnect reason for calls the client ends ("" for none)
//   "kRestart"       drops every client, then announces the agent's start again
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"

class FakeImsAgentService : public std::enable_shared_from_this<FakeImsAgentService> {
public:
    static constexpr const char* kControlServiceName = "com.quillon.telephony.imsagent.control";

    static std::shared_ptr<FakeImsAgentService> start(const std::string& serviceName, const std::string& controlName);
    ~FakeImsAgentService();
    void stop();

    std::vector<kestros::qpc::qpc_object_t> requests() const;
    void clearRequests();
    // Sends a message as it is to every client (malformed ones included).
    void sendRaw(const kestros::qpc::qpc_object_t& message);
    // The same, asking each client for a reply; the handler gets each answer (or error).
    void sendRawWithReply(const kestros::qpc::qpc_object_t& message,
                          std::function<void(const kestros::qpc::qpc_object_t&)> onReply);
    // Sends one event to every registered client.
    void play(int64_t event, const kestros::qpc::qpc_object_t& dict);
    void playStatus(int64_t callId, const std::string& status, const std::string& reason = {},
                    const std::string& uuid = {});
    int64_t playIncoming(const std::string& number, const std::string& name);
    // Drops every client connection and keeps serving, without announcing a start: the clients
    // see their connection interrupted, and their next message reaches this agent again.
    void interruptClients();
    // Drops every client, then announces the agent's start again (as a restarted agent would).
    void restart();

private:
    FakeImsAgentService() = default;
    void onClient(const kestros::qpc::qpc_connection_t& peer);
    void onRequest(const kestros::qpc::qpc_object_t& message);
    void onControl(const kestros::qpc::qpc_object_t& message);

    std::string serviceName_;
    kestros::dispatch::QueuePtr queue_;
    kestros::qpc::qpc_connection_t listener_, controlListener_;
    mutable std::mutex mutex_;
    std::vector<kestros::qpc::qpc_connection_t> clients_;
    std::vector<kestros::qpc::qpc_object_t> requests_;
    bool autoProgress_ = true;
    std::string endReason_;
    int64_t nextCallId_ = 1;
};
