#pragma once
// The calls of other call providers (internet-calling apps), under the list's own lock, and the
// registered providers with the dial requests waiting for one, under a second lock. Calls and
// providers are named by the 16 bytes of their UUID. A client's calls and providers go with its
// connection; only the owner may act on them (the client service checks isCallOwnedBy and
// isProviderOwnedBy).
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "QRM/Modules/CallModule/CallController.h"
#include "kestros/qpc/Api.h"

struct AlternateCallInfo {
    CallUuid uuid{};
    std::string number;
    std::string name;
    std::string isoCountryCode;
    int32_t mobileCountryCode = 0;  // of the serving network when the call was added
    double start = 0;  // seconds since 1970
    double end = 0;
    uint64_t flags = 0;
    int32_t externalId = 0;
};

class AlternateCallList {
public:
    // The dial request (event 116 and its dictionary) for the requesting client to pass on.
    using DialCompletion = std::function<void(int32_t event, const kestros::qpc::qpc_object_t& request)>;

    virtual ~AlternateCallList();

    static std::shared_ptr<AlternateCallList> instance();  // never empty
    static void setInstance(std::shared_ptr<AlternateCallList> list);

    // True when the call was created; uuid then names it.
    virtual bool add(const std::string& address, const std::string& name, const std::string& source, uint64_t flags,
                     double start, int32_t externalId, const kestros::qpc::qpc_connection_t& connection,
                     CallUuid& uuid);
    // True when the status was one a call can report (0, 1, 3, 4 or 5) and the call exists.
    virtual bool update(const CallUuid& uuid, int64_t status, double start, double end);
    // 0, or 2 (ENOENT) for an unknown call or, for the list-wide ones, an empty list.
    virtual int answer(const CallUuid& uuid, const std::string& source);
    virtual int end(const CallUuid& uuid);
    virtual int endAllCalls();
    virtual int answerWaitingEndingActive(const std::string& source);
    virtual int answerWaitingEndingHeld();
    virtual int setAnswered(const CallUuid& uuid, bool answered);  // 0 on success
    virtual bool isAnswered(const CallUuid& uuid, bool& answered);  // true when the call exists
    // 0 on success (uuid names the provider), else an errno-style code.
    virtual int registerServiceProvider(uint32_t callTypes, uint32_t provider,
                                        const kestros::qpc::qpc_connection_t& connection, CallUuid& uuid);
    virtual int unregisterServiceProvider(const CallUuid& uuid);  // 0, or 2 for an unknown provider
    virtual void servicePendingDialRequests();
    // 22 for a missing call type or provider, 2 when no provider of that kind can take it, 0 else.
    virtual int dial(const std::string& destination, const std::string& source, uint32_t callTypes,
                     uint32_t provider, DialCompletion completion);
    static bool isCallCookie(int64_t cookie) { return cookie > 0xffff; }
    // The call at the cookie's high 16 bits; advances the cookie to the next call when found.
    virtual bool getCallInfo(int64_t& cookie, AlternateCallInfo& info);
    virtual std::vector<AlternateCallInfo> copyCallInfos();
    // Whether the connection added the call, or registered the provider; only the owner may act
    // on them.
    virtual bool isCallOwnedBy(const CallUuid& uuid, const kestros::qpc::qpc_connection_t& connection);
    virtual bool isProviderOwnedBy(const CallUuid& uuid, const kestros::qpc::qpc_connection_t& connection);
    virtual void dumpState();

    // The connection went away: its calls leave as disconnected and their assertions go.
    void removeCallsOfClient(const kestros::qpc::qpc_connection_t& connection);
    size_t callCount();
    size_t pendingDialRequestCount();
    bool hasVideoCall();
    int moveWaitingToRinging();
    static constexpr const char* kVideoLaunchNotification = "com.quillon.private.telephony.visoral_launchnotification";
    static constexpr const char* kAudioLaunchNotification =
        "com.quillon.private.telephony.visoral_audio_launchnotification";

private:
    struct Entry {
        AlternateCallInfo info;
        std::string source;
        kestros::qpc::qpc_connection_t owner;
        bool answered = false;
    };
    struct Provider {
        CallUuid uuid{};
        uint32_t callType = 0, provider = 0;
        kestros::qpc::qpc_connection_t owner;
    };
    struct Pending {
        std::string destination, source;
        uint32_t callType = 0, provider = 0;
        DialCompletion completion;
    };
    // The provider whose pair is neither wholly below nor wholly above the probe's.
    const Provider* findProvider(uint32_t callType, uint32_t provider) const;
    void notifyAllClients(int32_t event, const CallUuid& uuid, Entry entry);
    void sendToServiceProvider(int32_t event, const CallUuid& uuid, Entry entry);
    void removeProvidersOfClient(const kestros::qpc::qpc_connection_t& connection);
    void dropPendingDialRequestsLocked(uint32_t callType, uint32_t provider);
    // Under the list lock: a call handed to its provider to end shows as disconnected until the
    // adding client reports it so.
    void markEndedLocked(Entry& entry);

    std::mutex listMutex_;
    std::map<CallUuid, Entry> calls_;
    std::mutex providerMutex_;
    std::vector<Provider> providers_;
    std::list<Pending> pending_;
};
