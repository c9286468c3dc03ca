#pragma once

// The shell's transactions on the scene server's machinery: context objects by key that a child
// inherits from its ancestors, a weak parent link, a 60 s watchdog time-out and a watchdog
// consent that every child must give too. Workspace transactions are never interrupted and can
// keep themselves alive while a block runs on their queue. The transaction watchdog asks its
// transaction before it fires; the handler decides what a stuck transaction does to the shell.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kestros/scene/Transaction.h"
#include "kestros/scene/Watchdog.h"

class HDRSHLTransaction : public kestros::scene::Transaction {
public:
    explicit HDRSHLTransaction(kestros::dispatch::QueuePtr queue = nullptr);

    // Context objects: a lookup that misses goes on in the parent chain.
    std::optional<std::any> transactionContextObjectForKey(const std::string& key) const;
    template <class T>
    std::optional<T> transactionContextValueForKey(const std::string& key) const {
        auto v = transactionContextObjectForKey(key);
        if (!v) return std::nullopt;
        if (auto* t = std::any_cast<T>(&*v)) return *t;
        return std::nullopt;
    }
    // None removes the key here (never in the parent).
    void setTransactionContextObject(std::optional<std::any> object, const std::string& key);
    // Removes the key from the nearest transaction up the chain that holds it.
    void clearTransactionContextObjectForKey(const std::string& key);

    void addChildTransaction(const kestros::scene::TransactionPtr& child) override;
    std::shared_ptr<HDRSHLTransaction> parent() const { return parent_.lock(); }
    void setParent(std::weak_ptr<HDRSHLTransaction> p) { parent_ = std::move(p); }

    double watchdogTimeout() const override { return 60.0; }
    bool shouldWatchdog(std::string* reason) override;
    std::string className() const override { return "HDRSHLTransaction"; }

    // The process-wide audit-history switch ("WLXTransactionAuditHistoryEnabled").
    static void reloadAuditHistoryFlag();
    static bool auditHistoryEnabled();

private:
    std::optional<std::map<std::string, std::any>> context_;
    std::weak_ptr<HDRSHLTransaction> parent_;
};

class HDRSHLWorkspaceTransaction : public HDRSHLTransaction {
public:
    using HDRSHLTransaction::HDRSHLTransaction;
    // Keeps the transaction from completing until the block has run on its queue.
    void keepAliveForAsyncBlock(std::function<void()> block);
    std::string className() const override { return "HDRSHLWorkspaceTransaction"; }

protected:
    bool _canBeInterrupted() override { return false; }
};

// The file log category "HDRSHLTransactionLog": one level for the process, -1 (off) unless
// enabled, which internal installs do. Lines go to the diagnostic-log folder of the shell.
class HDRSHLTransactionLogger {
public:
    static HDRSHLTransactionLogger& shared();
    static constexpr const char* kName = "HDRSHLTransactionLog";
    static constexpr size_t kMaxLogSize = 1048576;
    int level() const { return level_; }
    bool isEnabled() const { return level_ >= 0; }
    void _setEnabled(bool enabled);
    void _setLevel(int level);
    // Under the device root as it is now (a test's root changes between tests).
    std::string logPath() const;
    // Writes at the level when the category's level reaches it.
    void log(int level, const std::string& line);
    std::vector<std::string> recentLines() const { return lines_; }
    void reset_();

private:
    HDRSHLTransactionLogger();
    int level_ = -1;
    std::vector<std::string> lines_;
};

class HDRSHLTransactionWatchdog;

class HDRSHLTransactionWatchdogDelegate : public kestros::scene::WatchdogDelegate {
public:
    virtual void watchdogTimerFireDeclinedForReason(HDRSHLTransactionWatchdog&, const std::string&) {}
};

class HDRSHLTransactionWatchdog : public kestros::scene::Watchdog {
public:
    explicit HDRSHLTransactionWatchdog(kestros::scene::TransactionPtr transaction);
    const kestros::scene::TransactionPtr& transaction() const { return transaction_; }
    void invalidate() override;
    void _dumpDebugInfo();

protected:
    void _watchdogTimerFired() override;

private:
    kestros::scene::TransactionPtr transaction_;
};

// What the shell does with a transaction that stayed stuck past the watchdog and its grace:
// on internal installs the stuck-transaction dialog, elsewhere an end of the shell raised from one
// of four routines chosen by what the transaction was waiting for.
class HDRSHLTransactionWatchdogHandler : public kestros::scene::TransactionObserver,
                                         public std::enable_shared_from_this<HDRSHLTransactionWatchdogHandler> {
public:
    void watchdogFiredForTransaction(const kestros::scene::TransactionPtr& transaction);
    bool shouldRaiseExceptionForTransaction(const kestros::scene::TransactionPtr& transaction) const;
    // Ends the shell (returns only to a test's handler).
    void raiseExceptionForTransaction(const kestros::scene::TransactionPtr& transaction);
    static void enumerateTransactionHierarchy(const kestros::scene::TransactionPtr& t,
                                              const std::function<void(const kestros::scene::TransactionPtr&)>& block);
    // Which routine would raise (1 scene commit, 2 process existence, 3 exiting process, 4 other).
    static int raiseRoutineForTransaction(const kestros::scene::TransactionPtr& transaction);

    void transactionDidComplete(kestros::scene::Transaction&) override;
    void stuckTransactionDialogDidDismiss();
    void stuckTransactionDialogDidSelectCrash();

    const kestros::scene::TransactionPtr& transaction() const { return transaction_; }
    bool hasDialog() const { return dialog_; }

    // Tests replace the raise (the shell otherwise ends).
    static void setRaiseHandlerForTests(std::function<void(int routine, const std::string& reason)> handler);

private:
    kestros::scene::TransactionPtr transaction_;
    bool dialog_ = false;
};

inline constexpr const char* kHDRSHLWatchdogExceptionReason =
    "Transaction watchdog fired. Please file a problem report and include the logs of the shell's diagnostic-log "
    "folder (DiagnosticLogs/Whirlex).";
