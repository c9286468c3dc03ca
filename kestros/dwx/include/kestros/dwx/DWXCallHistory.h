#pragma once

// The call-history store: one record per call in an SQLite database under the device root
// (/var/mobile/Library/CallHistoryDB/CallHistory.storedata). After each save it posts the
// distributed notification "com.quillon.callhistory.save.distributed.notification".

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"

enum DWXRecentCallType : int {
    DWXRecentCallTypeNormal = 1,
    DWXRecentCallTypeVisoralAudio = 8,
    DWXRecentCallTypeVisoralVideo = 16,
    DWXRecentCallTypeOther = 32,
};

enum DWXRecentCallStatus : int {
    DWXRecentCallStatusConnectedIncoming = 1,
    DWXRecentCallStatusConnectedOutgoing = 2,
    DWXRecentCallStatusMissed = 4,
    DWXRecentCallStatusCancelled = 8,
    DWXRecentCallStatusAnsweredElsewhere = 16,
};

struct DWXRecentCall {
    std::string uniqueId;
    std::string callerId;
    std::string isoCountryCode;
    double duration = 0;
    int callType = DWXRecentCallTypeOther;
    std::optional<int64_t> bytesOfDataUsed;
    double date = 0;  // seconds since 1970
    bool read = false;
    int callStatus = DWXRecentCallStatusMissed;
    std::string callerNetworkName;
    int callerIdAvailability = 0;  // 0 available, 1 blocked, 2 not available

    std::string descriptionForShortcutItem() const;
    static const char* callTypeAsString(int callType);
    bool operator==(const DWXRecentCall&) const = default;
};

inline constexpr const char* DWXCallHistorySavedDistributedNotification =
    "com.quillon.callhistory.save.distributed.notification";

class DWXCallHistoryStore {
public:
    static std::shared_ptr<DWXCallHistoryStore> sharedInstance();
    static void resetForTests();
    ~DWXCallHistoryStore();

    kestros::Status addToCallHistory(const DWXRecentCall& record);
    // Newest first.
    std::vector<DWXRecentCall> recentCalls() const;
    std::vector<DWXRecentCall> unreadRecentCalls() const;

private:
    DWXCallHistoryStore() = default;
    kestros::Status open() const;
    mutable std::mutex m_;
    mutable void* db_ = nullptr;
};
