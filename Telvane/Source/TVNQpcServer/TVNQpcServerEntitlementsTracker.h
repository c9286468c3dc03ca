#pragma once
// Records which clients called requests, or registered for events, that their entitlements did
// not allow, and reports each such failure to the metrics service (metric 524481). While
// statistics are gathered it also keeps the failures per program for one full report on query
// and for state dumps. Runs on the server queue it is given.
//
// A client that fails before it named itself stays pending and is reported as "pid-<pid>" when
// its process's last connection closes. The pending lists are bounded (kMaxPending each): a
// client that never names itself cannot grow them without end.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/fku/SharedSynchronizable.h"

class TVNQpcServerEntitlementsTracker : public fku::SharedLoggable<TVNQpcServerEntitlementsTracker>,
                                        public std::enable_shared_from_this<TVNQpcServerEntitlementsTracker> {
public:
    static constexpr uint32_t kMetricId = 524481;  // 0x800C1
    static constexpr size_t kMaxPending = 256;
    // Statistics are bounded as well: request names are the client's own text.
    static constexpr size_t kMaxNameLength = 128;
    static constexpr size_t kMaxNamesPerProgram = 256;
    static constexpr size_t kMaxPrograms = 256;

    struct ProgramStats {
        std::vector<std::string> requests;  // sorted, unique
        std::vector<int32_t> events;        // sorted, unique
    };

    // Creates the tracker on queue and connects it to "mtx_config_change", "dumpState" and the
    // metrics service's query for kMetricId.
    static std::shared_ptr<TVNQpcServerEntitlementsTracker> create(kestros::dispatch::QueuePtr queue);
    ~TVNQpcServerEntitlementsTracker() override;

    // Tracker queue.
    void reportFailedApiCall(const std::string& request, int32_t pid, const std::string& procName);
    void reportFailedNotification(int32_t event, int32_t pid, const std::string& procName);
    void flushPending(int32_t pid);
    void updateGathering();
    void submitFullReport();
    void handleDumpState();

    // Tracker queue; for dumps and tests.
    bool isGathering() const { return gathering_; }
    const std::unordered_map<std::string, ProgramStats>& stats() const { return stats_; }
    size_t pendingCount() const { return pendingRequests_.size() + pendingNotifications_.size(); }

private:
    struct PendingRequest {
        int32_t pid;
        std::string request;
    };
    struct PendingNotification {
        int32_t pid;
        int32_t event;
    };

    explicit TVNQpcServerEntitlementsTracker(kestros::dispatch::QueuePtr queue);
    void init_sync();
    void submitFailedApiCall(const std::string& request, int32_t pid, const std::string& procName);
    void submitFailedNotification(int32_t event, int32_t pid, const std::string& procName);
    // One report with the entries {program, name}; false when the metrics service is not there.
    bool submitReport(const std::vector<std::pair<std::string, std::string>>& entries);
    static std::string programKey(const std::string& name);
    // The statistics of a program, or nullptr when the table is full.
    ProgramStats* statsFor(const std::string& procName);

    std::vector<PendingRequest> pendingRequests_;
    std::vector<PendingNotification> pendingNotifications_;
    bool gathering_ = false;
    std::unordered_map<std::string, ProgramStats> stats_;
};
