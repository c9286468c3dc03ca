#pragma once

// Writes each finished call that belongs in the call history to the store, at the moment its kind
// asks for, and holds a transaction for the call until it is written. An internet call that lasted
// waits for its final data usage, but at most kDataUsageTimeout: a report that never comes must
// not keep the daemon from going idle, so the call is then written without it.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kestros/dwx/DWXCall.h"
#include "kestros/dwx/DWXCallHistory.h"
#include "kestros/notify/NotificationCenter.h"

inline constexpr const char* RWDCallDataUsageFinalizedNotification = "RWDCallDataUsageFinalizedNotification";

// The record of a call (its status, read flag and caller-ID availability by the call's facts).
DWXRecentCall RWDRecentCallWithCall(const DWXCall& call, double nowSeconds);

class RWDRecentsController : public std::enable_shared_from_this<RWDRecentsController> {
public:
    static constexpr std::chrono::seconds kDataUsageTimeout{30};

    static std::shared_ptr<RWDRecentsController> create();
    ~RWDRecentsController();

    DWXRecentCall addCallToCallHistory(const DWXCall& call);
    void clearNotificationsIfNecessary() {}  // no notification delegate on this device

    static bool canAddCallToCallHistory(const DWXCall& call);
    static bool shouldAddCallToCallHistoryForStatusChange(const DWXCall& call);
    static bool shouldAddCallToCallHistoryForDataUsageFinalized(const DWXCall& call);

    void callStatusChanged(const DWXCallPtr& call);
    void callDataUsageFinalized(const DWXCallPtr& call);
    void callFilteredOut(const DWXCallPtr& call);

private:
    RWDRecentsController() = default;
    void start();
    std::string transactionKey(const DWXCall& call) const;
    const void* transactionObject(const DWXCall& call);
    void endTransaction(const DWXCall& call);
    void waitForDataUsage(const DWXCallPtr& call);

    std::vector<kestros::notify::ObserverToken> observers_;
    // Keys of the calls holding a transaction, and those written already.
    std::vector<std::unique_ptr<std::string>> keys_;
    std::vector<std::string> recorded_;
};
