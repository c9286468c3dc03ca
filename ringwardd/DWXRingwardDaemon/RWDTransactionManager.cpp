/*
 * Holds one process transaction per registered object, so that repeated status reports neither add
 * up nor end more than was begun. sharedInstance() creates the manager and runs start(), which
 * subscribes to call and session changes, takes a transaction on the manager itself for ten
 * seconds and picks up calls that already exist. Begin and end meet in a set of raw addresses,
 * which serve as keys and are not dereferenced.
 */
#include "ringwardd/DWXRingwardDaemon/RWDTransactionManager.h"

#include <fmt/format.h>

#include <mutex>

#include "kestros/dispatch/Queue.h"
#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/qpc/Api.h"

namespace {
constexpr const char* kCategory = "TransactionManager";
std::mutex gMutex;
std::shared_ptr<RWDTransactionManager> gInstance;
}  // namespace

std::shared_ptr<RWDTransactionManager> RWDTransactionManager::sharedInstance() {
    std::lock_guard lock(gMutex);
    if (!gInstance) {
        // start() runs with gMutex held, so nothing it reaches synchronously may call
        // sharedInstance() on this thread; the mutex is not recursive.
        gInstance = std::shared_ptr<RWDTransactionManager>(new RWDTransactionManager());
        gInstance->start();
    }
    return gInstance;
}

void RWDTransactionManager::resetForTests() {
    std::shared_ptr<RWDTransactionManager> old;
    {
        std::lock_guard lock(gMutex);
        // Moving the pointer out lets the destructor run after the lock is released, if this was
        // the last reference.
        old = std::move(gInstance);
    }
}

RWDTransactionManager::~RWDTransactionManager() {
    for (auto t : observers_) kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
    // What is still held dies with the manager (tests); the process count stays balanced.
    for (size_t i = 0; i < objectsWithTransactions_.size(); ++i) kestros::qpc::qpc_transaction_end();
}

void RWDTransactionManager::start() {
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    std::weak_ptr<RWDTransactionManager> weak = weak_from_this();
    // Each report other than disconnected asks for a transaction, and the set ignores repeats:
    // ringing followed by active counts once, and disconnected ends it.
    auto onCall = [](RWDTransactionManager& self, const kestros::notify::Notification& n) {
        auto id = n.userInfo.getString("uniqueProxyIdentifier").value_or("");
        std::string what = fmt::format("call {}", id);
        if (n.userInfo.getInt("status").value_or(0) == DWXCallStatusDisconnected)
            self.endTransactionIfNecessaryForObject(n.object, what);
        else
            self.beginTransactionIfNecessaryForObject(n.object, what);
    };
    for (const char* name : {DWXCallCenterCallStatusChangedNotification, DWXCallCenterVideoCallStatusChangedNotification})
        observers_.push_back(center.addWeakObserver<RWDTransactionManager>(weak, name, nullptr, onCall));
    observers_.push_back(center.addWeakObserver<RWDTransactionManager>(
        weak, RWDLKSSessionStateChangedNotification, nullptr,
        [](RWDTransactionManager& self, const kestros::notify::Notification& n) {
            if (n.userInfo.getInt("state").value_or(0) == 5) self.endTransactionIfNecessaryForObject(n.object, "session");
            else self.beginTransactionIfNecessaryForObject(n.object, "session");
        }));
    beginTransactionIfNecessaryForObject(this, "RWDTransactionManager");
    kestros::dispatch::Queue::main()->after(std::chrono::seconds(10), [weak] {
        if (auto self = weak.lock()) self->endTransactionIfNecessaryForObject(self.get(), "RWDTransactionManager");
    });
    // Existing calls are added after subscribing, so none slips through in between. The key has to
    // equal the object address that status notifications carry, or the later end would find no
    // entry.
    for (const auto& call : DWXCallCenter::sharedInstance()->allCalls())
        beginTransactionIfNecessaryForObject(call.get(), call->description());
}

void RWDTransactionManager::beginTransactionIfNecessaryForObject(const void* object, const std::string& description) {
    // insert() reports false for an address already held, which keeps the platform count equal to
    // the size of the set.
    if (!object || !objectsWithTransactions_.insert(object).second) return;
    RWDLog(kCategory, 2, "Beginning transaction for {}. Transaction count is now {}", description,
           objectsWithTransactions_.size());
    kestros::qpc::qpc_transaction_begin();
}

void RWDTransactionManager::endTransactionIfNecessaryForObject(const void* object, const std::string& description) {
    // An object that was not registered, or was already ended, erases nothing and leaves the
    // platform count alone.
    if (!object || objectsWithTransactions_.erase(object) == 0) return;
    RWDLog(kCategory, 2, "Ending transaction for {}. Transaction count is now {}", description,
           objectsWithTransactions_.size());
    kestros::qpc::qpc_transaction_end();
}
