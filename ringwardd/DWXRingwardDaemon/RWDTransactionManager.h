#pragma once

// Keeps the process alive while something needs it: one platform transaction per object (each
// call that is not yet disconnected, each session that has not ended, a 10-second start-up grace
// period and whatever other components register). Main queue.

#include <memory>
#include <set>
#include <string>

#include "kestros/notify/NotificationCenter.h"

class RWDTransactionManager : public std::enable_shared_from_this<RWDTransactionManager> {
public:
    static std::shared_ptr<RWDTransactionManager> sharedInstance();
    static void resetForTests();
    ~RWDTransactionManager();

    void beginTransactionIfNecessaryForObject(const void* object, const std::string& description);
    void endTransactionIfNecessaryForObject(const void* object, const std::string& description);
    size_t transactionCount() const { return objectsWithTransactions_.size(); }
    bool holdsTransactionForObject(const void* object) const { return objectsWithTransactions_.count(object) != 0; }

private:
    RWDTransactionManager() = default;
    void start();
    std::set<const void*> objectsWithTransactions_;
    std::vector<kestros::notify::ObserverToken> observers_;
};

inline constexpr const char* RWDLKSSessionStateChangedNotification = "RWDLKSSessionStateChangedNotification";
