#pragma once

// A provider of one kind of call: the calls it tracks (in the order first tracked) and the table
// from unique proxy identifier to call. Used on the main queue; the table is also safe to read
// from other threads.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"
#include "ringwardd/DWXRingwardDaemon/RWDCall.h"

class RWDCallController;

class RWDCallDataSource : public std::enable_shared_from_this<RWDCallDataSource> {
public:
    virtual ~RWDCallDataSource() = default;

    void setCallController(std::weak_ptr<RWDCallController> c) { callController_ = std::move(c); }
    std::shared_ptr<RWDCallController> callController() const { return callController_.lock(); }

    virtual std::vector<RWDCallPtr> calls() const;
    std::vector<RWDCallPtr> cachedCalls() const;
    RWDCallPtr callWithUniqueProxyIdentifier(const std::string& identifier) const;
    // Status 0 or 6 stops tracking, any other starts it.
    void registerCall(const RWDCallPtr& call);
    virtual void startTrackingCall(const RWDCallPtr& call);
    virtual void stopTrackingCall(const RWDCallPtr& call);
    void handleCallStatusChanged(const RWDCallPtr& call);
    void handleFilteredCall(const RWDCallPtr& call);
    void handleLocalFrequencyChanged(double frequency, const std::vector<RWDCallPtr>& calls);
    void handleRemoteFrequencyChanged(double frequency, const std::vector<RWDCallPtr>& calls);
    void postClientNotificationName(const std::string& name, const RWDCallPtr& call = nullptr,
                                    const kestros::plist::Value& userInfo = kestros::plist::Value());
    virtual const char* categoryName() const { return "CallDataSource"; }

private:
    std::weak_ptr<RWDCallController> callController_;
    std::vector<RWDCallPtr> currentCallSet_;
    mutable std::mutex tableMutex_;
    std::map<std::string, std::weak_ptr<RWDCall>> uniqueProxyIdentifierToCallTable_;
};

inline constexpr const char* RWDCallFilteredNotification = "RWDCallFilteredNotification";
