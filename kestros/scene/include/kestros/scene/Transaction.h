#pragma once

// The scene server's transactions: an asynchronous unit of work on a queue that begins once, may
// wait for named milestones and for child transactions, and then completes, fails or is
// interrupted. A transaction completes when it has begun, no milestone is outstanding, every child
// has completed and _shouldComplete() agrees; the check runs after each change that could allow it.
// Observers hear of begin and completion; the completion block runs once with the success flag.
// Subclasses override the underscore hooks and call the base first. All calls on the transaction's
// queue (the main queue unless given).

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"

namespace kestros::scene {

class Transaction;
using TransactionPtr = std::shared_ptr<Transaction>;

class TransactionObserver {
public:
    virtual ~TransactionObserver() = default;
    virtual void transactionDidBegin(Transaction&) {}
    virtual void transactionDidComplete(Transaction&) {}
    virtual void transactionWillAddChild(Transaction&, Transaction&) {}
    virtual void transactionDidSatisfyMilestone(Transaction&, const std::string&) {}
};

class Transaction : public std::enable_shared_from_this<Transaction> {
public:
    explicit Transaction(dispatch::QueuePtr queue = nullptr);
    virtual ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Starts the transaction (once; later calls do nothing). Children added before begin start too.
    void begin();

    void addMilestone(const std::string& name);
    void addMilestones(const std::set<std::string>& names);
    void removeMilestone(const std::string& name);
    void satisfyMilestone(const std::string& name);
    bool isWaitingForMilestone(const std::string& name) const;
    bool isWaitingForAnyMilestone() const { return !milestones_.empty(); }
    std::set<std::string> outstandingMilestones() const { return milestones_; }
    // The block runs when the milestone is satisfied (at once when it is not outstanding now and
    // was satisfied before).
    void listenForSatisfiedMilestone(const std::string& name, std::function<void()> block);

    virtual void addChildTransaction(const TransactionPtr& child);
    virtual void removeChildTransaction(const TransactionPtr& child);
    const std::vector<TransactionPtr>& childTransactions() const { return children_; }
    template <class T>
    bool hasChildTransactionsOfClass() const {
        for (auto& c : children_)
            if (dynamic_cast<T*>(c.get())) return true;
        return false;
    }

    void addObserver(const std::shared_ptr<TransactionObserver>& observer);
    void removeObserver(const TransactionObserver* observer);

    void setCompletionBlock(std::function<void(bool success)> block);

    bool hasStarted() const { return started_; }
    bool isRunning() const { return started_ && !complete_; }
    bool isComplete() const { return complete_; }
    bool isFailed() const { return failed_; }
    bool isInterrupted() const { return interrupted_; }
    const std::string& failureReason() const { return failureReason_; }
    const dispatch::QueuePtr& queue() const { return queue_; }

    // Whether the watchdog may fire; a refusal may write its reason.
    virtual bool shouldWatchdog(std::string* reason);
    virtual double watchdogTimeout() const { return 0; }

    bool canBeInterrupted() { return _canBeInterrupted(); }
    // Interrupts a running transaction that allows it: its children are interrupted, then it
    // completes without success.
    void interrupt(const std::string& reason = "interrupted");
    // Fails a transaction that has not completed: it and its children complete without success.
    void failWithReason(const std::string& reason);

    void setBuildAuditHistory(bool build) { buildAudit_ = build; }
    bool buildsAuditHistory() const { return buildAudit_; }
    void _addAuditHistory(const std::string& entry);
    const std::vector<std::string>& auditHistory() const { return audit_; }

    virtual std::string className() const { return "Transaction"; }
    std::string description() const;
    std::string debugDescription() const;

    // Rechecks completion; subclasses call it when an answer of _shouldComplete may have changed.
    void evaluateCompletion();

    TransactionPtr parentTransaction() const { return parent_.lock(); }

protected:
    virtual void _willBegin() {}
    virtual void _begin() {}
    virtual bool _shouldComplete() { return true; }
    virtual void _didSatisfyMilestone(const std::string&) {}
    virtual void _willAddChildTransaction(Transaction&) {}
    virtual void _childTransactionDidComplete(Transaction&) {}
    virtual void _didComplete() {}
    virtual void _didInterruptWithReason(const std::string&) {}
    virtual void _didFailWithReason(const std::string&) {}
    virtual bool _canBeInterrupted() { return true; }
    virtual std::map<std::string, std::string> _customizedDescriptionProperties() const { return {}; }

private:
    void finish_(bool success);
    void childCompleted_(Transaction& child);
    std::vector<std::shared_ptr<TransactionObserver>> liveObservers_();

    dispatch::QueuePtr queue_;
    std::set<std::string> milestones_;
    std::set<std::string> satisfied_;
    std::multimap<std::string, std::function<void()>> listeners_;
    std::vector<TransactionPtr> children_;
    std::vector<std::weak_ptr<TransactionObserver>> observers_;
    std::function<void(bool)> completion_;
    std::weak_ptr<Transaction> parent_;
    std::vector<std::string> audit_;
    std::string failureReason_;
    bool buildAudit_ = false;
    bool started_ = false;
    bool beginning_ = false;
    bool complete_ = false;
    bool completing_ = false;
    bool failed_ = false;
    bool interrupted_ = false;
};

}  // namespace kestros::scene
