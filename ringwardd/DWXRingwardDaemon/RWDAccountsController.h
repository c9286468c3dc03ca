#pragma once

// The accounts of the internet calling service and the outgoing caller identity. This device has
// no messaging accounts of its own; the caller ID is the one last chosen, kept in the preference
// "lastKnownOutgoingCallerID" of the framework domain.

#include <memory>
#include <string>

class RWDAccountsControllerDelegate {
public:
    virtual ~RWDAccountsControllerDelegate() = default;
    virtual void accountsChanged() = 0;
    virtual void visoralAvailabilityChanged() = 0;
    virtual void outgoingCallerIDChanged() = 0;
};

class RWDAccountsController {
public:
    RWDAccountsController();
    void setDelegate(std::weak_ptr<RWDAccountsControllerDelegate> d) { delegate_ = std::move(d); }
    const std::string& outgoingCallerID() const { return outgoingCallerID_; }
    void setOutgoingCallerID(const std::string& id);
    std::string debugDescription() const;

private:
    std::weak_ptr<RWDAccountsControllerDelegate> delegate_;
    std::string outgoingCallerID_;
};
