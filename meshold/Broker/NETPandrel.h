#pragma once
// The relay endpoint list: one process-wide fetcher that gets the small JSON document naming the
// relay servers from the endpoint-list server, keeps the last valid one, fetches again when its
// time to live runs out (or sooner after an error) and tells its clients when it changes. A
// tester endpoint lets an entitled process receive every new list. Main queue only, except the
// list and the two retry times, which may be read from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/dispatch/Source.h"
#include "kestros/net/RelayEndpointList.h"
#include "kestros/qpc/Api.h"
#include "meshold/Broker/NETHelperEndpoint.h"

class NETClient;
class NETPandrel;

// What an object must do to receive the endpoint list; it reads the list from the fetcher.
class NETPandrelClient {
public:
    virtual ~NETPandrelClient() = default;
    virtual void didReceivePandrel(const std::shared_ptr<NETPandrel>& fetcher) = 0;
};

// The fetch counters handed over once under kNETPandrelMetricID.
struct NETPandrelReport {
    uint64_t fetchesStarted = 0;
    uint64_t fetchesSucceeded = 0;
    uint64_t fetchesFailed = 0;
    uint64_t fellBackToCellular = 0;
};
inline constexpr uint32_t kNETPandrelMetricID = 0x290001;
inline constexpr int64_t kNETPandrelDefaultTTLSeconds = 14400;
inline constexpr int64_t kNETPandrelDefaultErrorSeconds = 180;
// Posted after every delivery of a list (also when no client is registered).
inline constexpr const char* kNETPandrelChangedNotification = kestros::net::kRelayEndpointListChangedNotification;
inline constexpr const char* kNETPandrelEntitlement = "com.quillon.meshold.fetch_pandrel";

// The fetch of one document: (body, whether a response came, error text or none). The default
// transport is an ephemeral HTTP session with the extra request headers; tests may put another.
struct NETPandrelHttpResult {
    std::vector<uint8_t> body;
    bool hasResponse = false;
    int status = 0;
    std::string responseDescription;
    std::optional<std::string> error;
};
class NETPandrelHttpSession {
public:
    using Completion = std::function<void(NETPandrelHttpResult)>;
    virtual ~NETPandrelHttpSession() = default;
    // Starts a GET; completion runs once on the main queue unless the task is cancelled first.
    // Returns a task id (0: no task could be made).
    virtual uint64_t startDataTask(const std::string& url, Completion completion) = 0;
    virtual void cancelTask(uint64_t task) = 0;
    virtual void invalidateAndCancel() = 0;
};
using NETPandrelSessionFactory =
    std::function<std::shared_ptr<NETPandrelHttpSession>(const std::vector<std::pair<std::string, std::string>>& headers)>;

class NETPandrel : public std::enable_shared_from_this<NETPandrel> {
public:
    // --- class operations ---
    static void addClient(const std::shared_ptr<NETPandrelClient>& client);
    static void removeClient(const std::shared_ptr<NETPandrelClient>& client);
    static void notifyClients(const std::shared_ptr<NETPandrel>& fetcher);
    // The current list (a QPC dictionary) or null.
    static kestros::qpc::qpc_object_t copyReply();
    static std::string url();
    static bool isPandrelHostname(const char* hostname);
    static void pandrelFellbackToCellular();
    static std::string getStateDump();
    // The fetcher, or null before the first client.
    static std::shared_ptr<NETPandrel> shared();
    // At the daemon's stop: cancels the fetcher (its metrics record goes out) and releases it.
    static void stopShared();

    // --- instance operations ---
    static std::shared_ptr<NETPandrel> init();
    ~NETPandrel();
    void start();
    void fetchURL();
    void handleResponse(const kestros::qpc::qpc_object_t& dictionary, const std::optional<std::string>& error);
    bool verifyDictionary(const kestros::qpc::qpc_object_t& object);
    void startTimer();
    void cancel();
    // The held list's "endpoints" or null.
    kestros::qpc::qpc_object_t edges() const;
    void fellbackToCellular();

    kestros::qpc::qpc_object_t pandrelReply() const;
    void setPandrelReply(kestros::qpc::qpc_object_t reply);
    bool pandrelTimerSet() const { return pandrelTimerSet_; }
    bool fetching() const { return pandrelFetchTask_ != 0; }
    int64_t errInPandrelTimer() const { return errInPandrelTimer_.load(); }
    int64_t defaultPandrelTTLBasedTimer() const { return defaultPandrelTTLBasedTimer_.load(); }
    NETPandrelReport pandrelReport() const { return pandrelReport_; }
    bool statsReported() const { return statsReported_; }
    // Monotonic nanoseconds of the next refresh; INT64_MAX when the timer is not armed.
    int64_t timerDeadline() const;

    // The user agent the fetch sends: "meshold/<version>".
    static std::string userAgent();
    // The endpoint-list URL of a deployment environment's name, or none for another text.
    static std::optional<std::string> urlForEnvironment(const std::string& name);

    // Tests: the transport (null puts the HTTP one back); forgets the fetcher and the clients.
    static void setSessionFactoryForTesting(NETPandrelSessionFactory factory);
    static void resetForTesting();
    // How the relay reaches the fetcher (its area does not see this one): each relay connection
    // that registers gets a client of its own here that passes the deliveries on. At start-up.
    static void installRelayHooks();

private:
    NETPandrel() = default;
    void fetchCompleted(NETPandrelHttpResult result);

    mutable std::mutex replyMutex_;
    kestros::qpc::qpc_object_t pandrelReply_;
    std::shared_ptr<kestros::dispatch::TimerSource> pandrelTimerSource_;
    bool pandrelTimerSet_ = false;
    bool timerCancelled_ = false;
    std::shared_ptr<NETPandrelHttpSession> pandrelSession_;
    uint64_t pandrelFetchTask_ = 0;
    std::atomic<int64_t> errInPandrelTimer_{kNETPandrelDefaultErrorSeconds};
    std::atomic<int64_t> defaultPandrelTTLBasedTimer_{kNETPandrelDefaultTTLSeconds};
    NETPandrelReport pandrelReport_;
    bool statsReported_ = false;
};

// The endpoint of request 27: an entitled process receives every new list as message 600.
class NETPandrelTester : public NETHelperEndpoint, public NETPandrelClient {
public:
    static constexpr uint64_t kMessagePandrelUpdate = 600;

    static bool addTesterForClient(const std::shared_ptr<NETClient>& client, uint64_t endpointID);
    // Null without the entitlement or when the endpoint id cannot be used.
    static std::shared_ptr<NETPandrelTester> initWithClient(const std::shared_ptr<NETClient>& client,
                                                            uint64_t endpointID);
    void didReceivePandrel(const std::shared_ptr<NETPandrel>& fetcher) override;
    void sendPandrelUpdate(const kestros::qpc::qpc_object_t& list);
    void destroy(bool clientRemoved) override;
    void resume() override {}
    std::string description() const override;

    // Tests: the live testers.
    static size_t testerCountForTesting();

private:
    NETPandrelTester() = default;
    int32_t clientPid_ = -1;
};
