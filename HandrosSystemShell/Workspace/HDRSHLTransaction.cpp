/*
 * Implements transactions that share context objects along a weak parent chain, and what happens
 * when one gets stuck. When a watchdog's timer fires it asks its transaction, which agrees only if
 * its children agree too; a refusal goes to the delegate and the log, while consent dumps the
 * state and lets the base class fire. The handler, given a stuck transaction, either shows a
 * dialog or walks the transaction tree to choose the routine that ends the process. The logger is
 * one object for the process, and the watchdog writes to it at level 3, the level that enabling
 * sets.
 */
#include "HandrosSystemShell/Workspace/HDRSHLTransaction.h"

#include <cstdlib>

#include "HandrosSystemShell/Workspace/HDRSHLShellServices.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceLog.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceTransactions.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/scene/SceneTransactions.h"

namespace scene = kestros::scene;

namespace {

// Atomic, so a reload and the construction of transactions may happen on different threads without
// a data race.
std::atomic<bool> gAuditHistory{false};
std::function<void(int, const std::string&)> gRaiseHandler;

}  // namespace

// ---- transaction --------------------------------------------------------------------------------

HDRSHLTransaction::HDRSHLTransaction(kestros::dispatch::QueuePtr queue) : scene::Transaction(std::move(queue)) {
    // The switch is sampled once per transaction: a later reload does not by itself change those
    // already built.
    setBuildAuditHistory(auditHistoryEnabled());
}

void HDRSHLTransaction::reloadAuditHistoryFlag() {
    kestros::prefs::UserDefaults defaults("com.quillon.Whirlex");
    gAuditHistory = defaults.boolForKey("WLXTransactionAuditHistoryEnabled");
}

bool HDRSHLTransaction::auditHistoryEnabled() { return gAuditHistory.load(); }

// The nearest holder wins, so a value here hides the same key in an ancestor. If the grandparent
// alone holds the key, the call recurses twice and returns its value. The parent link is weak:
// once the parent is destroyed, the search ends with nullopt.
std::optional<std::any> HDRSHLTransaction::transactionContextObjectForKey(const std::string& key) const {
    if (context_) {
        auto it = context_->find(key);
        if (it != context_->end()) return it->second;
    }
    if (auto p = parent_.lock()) return p->transactionContextObjectForKey(key);
    return std::nullopt;
}

void HDRSHLTransaction::setTransactionContextObject(std::optional<std::any> object, const std::string& key) {
    // Made on first use, for a removal too, so that the erase below has a map to work on.
    if (!context_) context_.emplace();
    if (!object) context_->erase(key);
    else (*context_)[key] = std::move(*object);
}

void HDRSHLTransaction::clearTransactionContextObjectForKey(const std::string& key) {
    // For a map, erase returns 0 or 1, so a hit stops here and a miss goes on to the parent. The
    // same key held further up survives a hit and becomes visible to lookups again.
    if (context_ && context_->erase(key)) return;
    if (auto p = parent_.lock()) p->clearTransactionContextObjectForKey(key);
}

void HDRSHLTransaction::addChildTransaction(const scene::TransactionPtr& child) {
    // The link is set before the base class takes the child, so the child can already reach
    // inherited context while it is being added. A child of another transaction type is added
    // without a link. shared_from_this needs this transaction to be owned by a shared_ptr already,
    // which rules out adding children in a constructor.
    if (auto shell = std::dynamic_pointer_cast<HDRSHLTransaction>(child))
        shell->setParent(std::static_pointer_cast<HDRSHLTransaction>(shared_from_this()));
    scene::Transaction::addChildTransaction(child);
}

bool HDRSHLTransaction::shouldWatchdog(std::string* reason) {
    // Stops at the first refusal, so later children are not asked. A child of this class repeats
    // the same walk over its own children, so one refusal deep in the tree is enough to hold the
    // watchdog back.
    if (!scene::Transaction::shouldWatchdog(reason)) return false;
    for (auto& c : childTransactions())
        if (!c->shouldWatchdog(reason)) return false;
    return true;
}

void HDRSHLWorkspaceTransaction::keepAliveForAsyncBlock(std::function<void()> block) {
    if (!block) return;
    // Added before the block is queued; otherwise the block could run and remove the milestone
    // before it existed, and the late addition would then stay for good. The block itself runs
    // even if the transaction has gone by then.
    addMilestone("keepAliveForAsyncBlock");
    queue()->async([weak = weak_from_this(), block = std::move(block)] {
        block();
        if (auto self = weak.lock()) self->removeMilestone("keepAliveForAsyncBlock");
    });
}

// ---- logger -------------------------------------------------------------------------------------

HDRSHLTransactionLogger& HDRSHLTransactionLogger::shared() {
    // Allocated once and not deleted, so it stays usable during static destruction. A reset
    // restores the same object in place, so references handed out earlier remain valid.
    static auto* l = [] {
        auto* created = new HDRSHLTransactionLogger;
        kestros::registerSingletonReset([created] { created->reset_(); });
        return created;
    }();
    return *l;
}

HDRSHLTransactionLogger::HDRSHLTransactionLogger() { reset_(); }

void HDRSHLTransactionLogger::reset_() {
    // Switched off first so that _setEnabled sees a change on an internal build and sets level 3.
    // With the level still at 5, say, it would return early and keep 5.
    level_ = -1;
    lines_.clear();
    _setEnabled(kestros::device::isInternalBuild());
}

std::string HDRSHLTransactionLogger::logPath() const {
    return kestros::root::path("/var/mobile/Library/Logs/CrashReporter/DiagnosticLogs/Whirlex").string();
}

void HDRSHLTransactionLogger::_setEnabled(bool enabled) {
    // Enabling a logger that is already on must not overwrite a level chosen through _setLevel.
    if (enabled == isEnabled()) return;
    level_ = enabled ? 3 : -1;
}

void HDRSHLTransactionLogger::_setLevel(int level) {
    level_ = level < -1 ? -1 : level;
    _setEnabled(isEnabled());
}

void HDRSHLTransactionLogger::log(int level, const std::string& line) {
    // Higher numbers are more detailed: at level 3, lines of level 0 to 3 pass and 4 is dropped;
    // at -1, level 0 is dropped too.
    if (level_ < level) return;
    lines_.push_back(line);
    if (lines_.size() > 1000) lines_.erase(lines_.begin());
    std::error_code ec;
    const std::string folder = logPath();
    std::filesystem::create_directories(folder, ec);
    std::string file = folder + "/" + kName + ".log";
    // On failure, as when the file does not exist yet, file_size returns the largest uintmax_t,
    // which would pass the size test; checking ec prevents a pointless rename. A file above
    // 1048576 bytes becomes ".0", replacing the previous one, and the line then starts a new file.
    if (std::filesystem::file_size(file, ec) > kMaxLogSize && !ec) std::filesystem::rename(file, file + ".0", ec);
    if (FILE* f = std::fopen(file.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// ---- watchdog -----------------------------------------------------------------------------------

HDRSHLTransactionWatchdog::HDRSHLTransactionWatchdog(scene::TransactionPtr transaction)
    : scene::Watchdog(transaction ? transaction->watchdogTimeout() : 60.0, transaction ? transaction->queue() : nullptr),
      transaction_(std::move(transaction)) {
    // Makes the logger exist before the timer can fire. The base class is initialised ahead of
    // transaction_, so it has read the time-out and queue before the pointer is moved.
    HDRSHLTransactionLogger::shared();
}

void HDRSHLTransactionWatchdog::invalidate() {
    // With the pointer gone, a timer callback that still arrives returns at once.
    transaction_.reset();
    scene::Watchdog::invalidate();
}

void HDRSHLTransactionWatchdog::_watchdogTimerFired() {
    // A local reference keeps the transaction alive if a callback below invalidates this watchdog
    // and so resets transaction_.
    auto t = transaction_;
    if (!t) return;
    if (t->isComplete()) {
        HDRSHLSceneServerWorkspaceLog("Ignoring transaction watchdog because the transaction is complete.");
        return;
    }
    std::string reason;
    if (t->shouldWatchdog(&reason)) {
        // Dumped before the base class fires, since what follows may end the process.
        _dumpDebugInfo();
        scene::Watchdog::_watchdogTimerFired();
        return;
    }
    // The delegate receives this watchdog by reference and may drop its last owner, so it is kept
    // alive through the call.
    auto keep = shared_from_this();
    if (auto d = std::dynamic_pointer_cast<HDRSHLTransactionWatchdogDelegate>(delegate()))
        d->watchdogTimerFireDeclinedForReason(*this, reason);
    std::string line = fmt::format("Ignoring transaction watchdog for reason: {}", reason);
    HDRSHLSceneServerWorkspaceLog(line);
    HDRSHLTransactionLogger::shared().log(3, line);
}

void HDRSHLTransactionWatchdog::_dumpDebugInfo() {
    std::string text = "*** dumping relevant transaction objects...\n";
    text += fmt::format("transaction = {}\n", transaction_ ? transaction_->debugDescription() : "(null)");
    text += fmt::format("queue = {}\n", transaction_ ? transaction_->queue()->label() : "(null)");
    HDRSHLTransactionLogger::shared().log(3, text);
    std::string recent;
    for (auto& l : HDRSHLSceneServerWorkspaceLogRecentLines()) recent += l + "\n";
    kestros::log::message(kestros::log::kNotice, "Dumping Scenard workspace logs: {}", recent);
    if (auto path = HDRSHLSceneServerWorkspaceLogSaveRecentLines())
        kestros::log::message(kestros::log::kNotice, "Please include workspace logs also written to file: \"{}\"", *path);
}

// ---- handler ------------------------------------------------------------------------------------

void HDRSHLTransactionWatchdogHandler::setRaiseHandlerForTests(std::function<void(int, const std::string&)> handler) {
    gRaiseHandler = std::move(handler);
}

// Visits a transaction before its children, depth first. Null is skipped, so callers may pass no
// transaction.
void HDRSHLTransactionWatchdogHandler::enumerateTransactionHierarchy(
    const scene::TransactionPtr& t, const std::function<void(const scene::TransactionPtr&)>& block) {
    if (!t) return;
    block(t);
    for (auto& c : t->childTransactions()) enumerateTransactionHierarchy(c, block);
}

bool HDRSHLTransactionWatchdogHandler::shouldRaiseExceptionForTransaction(const scene::TransactionPtr&) const {
    return !kestros::device::isInternalBuild();
}

void HDRSHLTransactionWatchdogHandler::watchdogFiredForTransaction(const scene::TransactionPtr& transaction) {
    if (shouldRaiseExceptionForTransaction(transaction)) return raiseExceptionForTransaction(transaction);
    // Kept because the dialog's answer comes later and the crash choice still needs to know which
    // transaction was stuck.
    transaction_ = transaction;
    if (transaction) transaction->addObserver(shared_from_this());
    dialog_ = true;
    auto& show = HDRSHLShellServices::shared().showStuckTransactionDialog;
    if (show)
        show(transaction ? transaction->description() : "", [weak = weak_from_this()](bool crash) {
            auto self = weak.lock();
            if (!self) return;
            if (crash) self->stuckTransactionDialogDidSelectCrash();
            else self->stuckTransactionDialogDidDismiss();
        });
}

void HDRSHLTransactionWatchdogHandler::transactionDidComplete(scene::Transaction&) {
    // Dismissing the dialog does not unregister the observer, so a completion after it still
    // arrives here and must do nothing.
    if (!dialog_) return;
    auto& dismiss = HDRSHLShellServices::shared().dismissStuckTransactionDialog;
    if (dismiss) dismiss();
    stuckTransactionDialogDidDismiss();
}

void HDRSHLTransactionWatchdogHandler::stuckTransactionDialogDidDismiss() {
    dialog_ = false;
    transaction_.reset();
}

void HDRSHLTransactionWatchdogHandler::stuckTransactionDialogDidSelectCrash() { raiseExceptionForTransaction(transaction_); }

// Walks the whole tree once per cause, so the cause outranks the position in the tree. If the
// root's process is pending exit and a grandchild still waits for its scene commit, the result is
// 1, not 3. The flag can be shared because each walk starts only when it is still false.
int HDRSHLTransactionWatchdogHandler::raiseRoutineForTransaction(const scene::TransactionPtr& transaction) {
    bool flag = false;
    enumerateTransactionHierarchy(transaction, [&](const scene::TransactionPtr& t) {
        if (dynamic_cast<scene::SceneUpdateTransaction*>(t.get()) && t->isWaitingForMilestone(scene::kSceneUpdateDidCommitMilestone))
            flag = true;
    });
    if (flag) return 1;
    enumerateTransactionHierarchy(transaction, [&](const scene::TransactionPtr& t) {
        if (dynamic_cast<HDRSHLActivateAppTransaction*>(t.get()) && t->isWaitingForMilestone("processHasPIDMilestone"))
            flag = true;
    });
    if (flag) return 2;
    enumerateTransactionHierarchy(transaction, [&](const scene::TransactionPtr& t) {
        auto* u = dynamic_cast<HDRSHLApplicationUpdateScenesTransaction*>(t.get());
        if (u && u->process() && u->process()->isPendingExit()) flag = true;
    });
    if (flag) return 3;
    return 4;
}

namespace {

// Four separate routines, so that the crash report's backtrace tells the cause apart. A test's
// handler stands in for the end of the shell.
void endShell(int routine) {
    // The handler returns normally, so callers of the raise must cope with control coming back.
    if (gRaiseHandler) return gRaiseHandler(routine, kHDRSHLWatchdogExceptionReason);
    kestros::log::write(kestros::log::kCrit, kHDRSHLWatchdogExceptionReason);
    std::abort();
}
__attribute__((noinline)) void raiseStuckWaitingForSceneCommit() { endShell(1); }
__attribute__((noinline)) void raiseStuckWaitingForProcess() { endShell(2); }
__attribute__((noinline)) void raiseStuckOnExitingProcess() { endShell(3); }
__attribute__((noinline)) void raiseStuckOther() { endShell(4); }

}  // namespace

// The routine number picks a function that is kept out of line, so each cause has its own frame on
// the stack.
void HDRSHLTransactionWatchdogHandler::raiseExceptionForTransaction(const scene::TransactionPtr& transaction) {
    switch (raiseRoutineForTransaction(transaction)) {
        case 1: return raiseStuckWaitingForSceneCommit();
        case 2: return raiseStuckWaitingForProcess();
        case 3: return raiseStuckOnExitingProcess();
        default: return raiseStuckOther();
    }
}
