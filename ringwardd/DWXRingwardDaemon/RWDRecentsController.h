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

// Missed-call notifications. This daemon installs none; the messages go to whoever is set.
class RWDRecentsNotificationDelegate {
public:
    virtual ~RWDRecentsNotificationDelegate() = default;
    virtual void postMissedCallNotificationForCall(const DWXCallPtr& call) = 0;
    virtual void clearReadNotificationsIgnoringHandleIds(const std::vector<std::string>& handleIds) = 0;
};

class RWDRecentsController : public std::enable_shared_from_this<RWDRecentsController> {
public:
    static constexpr std::chrono::seconds kDataUsageTimeout{30};

    static std::shared_ptr<RWDRecentsController> create();
    ~RWDRecentsController();

    DWXRecentCall addCallToCallHistory(const DWXCall& call);
    // Clears the notifications of calls now read, keeping those of callers with unread calls.
    void clearNotificationsIfNecessary();
    std::shared_ptr<RWDRecentsNotificationDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<RWDRecentsNotificationDelegate> d) { delegate_ = std::move(d); }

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

    std::weak_ptr<RWDRecentsNotificationDelegate> delegate_;
    std::vector<kestros::notify::ObserverToken> observers_;
    // Keys of the calls holding a transaction, and the latest calls written (so that a late data
    // usage report does not write a call twice).
    std::vector<std::unique_ptr<std::string>> keys_;
    std::vector<std::string> recorded_;
};
