/*
 * Arbitrates one packet-data context between the settings that want it, and runs the state machine
 * of the Wi-Fi kind. A grab makes the settings the active user, leaves them waiting or rejects
 * them, depending on priority and state. Activation and deactivation go out through a replaceable
 * set of transport functions, whose answers come back through the report methods; these change the
 * state, tell the active user and let a waiting user take over. The state is set before a
 * transport function is called, because the answer may arrive inside that call.
 */
#include "QRM/Modules/Data/DataContext.h"

#include <array>
#include <mutex>

#include "QRM/Modules/Data/DataSettings.h"
#include "QRM/Source/Common/QRMAssert.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/QRMError.h"

namespace {

// Guards the default transport alone. Each context works on its own copy, which this mutex does
// not cover.
std::mutex gTransportMutex;
TechDataContext::Transport gDefaultTransport;

const char* nameOf(const std::shared_ptr<DataSettings>& s) {
    return s ? s->getDisplayName().c_str() : "nothing";
}

}  // namespace

const char* getDataContextStateName(int32_t state) {
    static constexpr std::array<const char*, 7> names = {
        "kDataContextStateIdle",        "kDataContextStateActivateFailed", "kDataContextStateActivateFailedCleaning",
        "kDataContextStateDeactivating", "kDataContextStateActivating",    "kDataContextStateSuspended",
        "kDataContextStateActive"};
    // The table follows the order of DataContextState, and the bound of 7 must grow with it: state
    // 6 is the last valid index, 7 and negative values get the fallback text.
    return state >= 0 && state < 7 ? names[static_cast<size_t>(state)] : "Unknown DataContextState";
}

DataContext::DataContext(int32_t pdpId, std::string displayName) : pdpId_(pdpId), displayName_(std::move(displayName)) {}

DataContext::~DataContext() {
    pending_.reset();
    active_.reset();
}

fku::StaticLogger DataContext::logger(const char* method) const {
    return makeStaticLogger("DATA:" + displayName_ + ":" + method);
}

void DataContext::makeActive(const std::shared_ptr<DataSettings>& settings) {
    // Stored before the callback, so that settings asking the context about its user from inside
    // handleDataContextGrabbed() already find themselves.
    active_ = settings;
    settings->handleDataContextGrabbed(this);
}

// An idle context is taken at once. On a busy one, equal priority replaces the active user, higher
// priority waits for a tear-down and lower is rejected. With an active user of priority 3, a grab
// at 5 becomes pending; a following grab at 4 or 5 is rejected, while one at 6 takes the waiting
// place and the user at 5 is rejected.
void DataContext::grabDataContext(const std::shared_ptr<DataSettings>& settings) {
    QRM_ASSERT(settings);
    fku::StaticLogger log = logger("grabDataContext");
    log.logf(fku::level::kInfo, "by %s", settings->getDisplayName().c_str());
    // Priorities are compared as unsigned, so a negative one would rank above every non-negative
    // one.
    const uint32_t priority = static_cast<uint32_t>(settings->getPriority());
    if (getDataContextState() == kDataContextStateIdle) {
        // Both reports that return the Wi-Fi context to idle end in handOverToPending(), so a
        // waiter should not be left over here.
        QRM_ASSERT(!pending_);
        // An idle context still names its last user; that user must learn it lost the context,
        // or its settings keep believing they hold it.
        if (active_ && active_ != settings) {
            // The local copy keeps the old user alive through its callback once active_ has let go
            // of it.
            std::shared_ptr<DataSettings> replaced = active_;
            log.logf(fku::level::kInfo, "replacing idle user %s with %s", nameOf(replaced), nameOf(settings));
            active_.reset();
            replaced->handleDataContextGrabRejected(this);
        }
        makeActive(settings);
        return;
    }
    // A busy context can have no user: releaseDataContext() clears it while the tear-down may
    // still be running. The next settings to grab then become the user at once and receive the
    // reports of that tear-down.
    if (!active_ || active_ == settings) {
        log.logf(fku::level::kInfo, " %s is trying to use us and we are already in use by it, letting it go",
                 nameOf(active_));
        makeActive(settings);
        return;
    }
    const uint32_t activePriority = static_cast<uint32_t>(active_->getPriority());
    if (!pending_) {
        // Between equals the context stays up and merely changes hands, with no tear-down. The new
        // user gets its activated callback when it calls activateDataContext() on the running
        // context.
        if (priority == activePriority) {
            log.logf(fku::level::kInfo, "replacing %s with %s", nameOf(active_), nameOf(settings));
            std::shared_ptr<DataSettings> replaced = active_;
            replaced->handleDataContextGrabRejected(this);
            makeActive(settings);
        } else if (priority > activePriority) {
            log.logf(fku::level::kInfo,
                     " %s is trying to use us while we are in use by %s, pending first and disconnecting second",
                     nameOf(settings), nameOf(active_));
            // Must come before the deactivation. A transport without a tearDown function completes
            // inside that call, and handOverToPending() would find nobody waiting if this were set
            // afterwards.
            pending_ = settings;
            deactivateDataContext(kDataProtocolFamilyAny, kDataContextDeactivateRequestedByOtherSettings, "Telvane");
        } else {
            log.logf(fku::level::kInfo, " %s is trying to use us while we are in use by %s, rejecting first",
                     nameOf(settings), nameOf(active_));
            settings->handleDataContextGrabRejected(this);
        }
        return;
    }
    if (pending_ == settings) {
        log.logf(fku::level::kInfo, " %s is already pending and we are in use by %s, keep pending", nameOf(settings),
                 nameOf(active_));
        return;
    }
    // Strictly greater: a tie with the waiting user is rejected, unlike a tie with the active
    // user, which wins.
    if (priority > static_cast<uint32_t>(pending_->getPriority())) {
        log.logf(fku::level::kInfo,
                 " %s is trying to use us and we are already in use by %s and %s is pending, rejecting third and pending first",
                 nameOf(settings), nameOf(active_), nameOf(pending_));
        std::shared_ptr<DataSettings> old = pending_;
        // Swapped before the old waiter is told, so a cancelGrabDataContext() made from its
        // callback no longer matches and the new waiter stays.
        pending_ = settings;
        old->handleDataContextGrabRejected(this);
    } else {
        log.logf(fku::level::kInfo,
                 " %s is trying to use us and we are already in use by %s and %s is pending, rejecting first",
                 nameOf(settings), nameOf(active_), nameOf(pending_));
        settings->handleDataContextGrabRejected(this);
    }
}

void DataContext::cancelGrabDataContext(const std::shared_ptr<DataSettings>& settings) {
    QRM_ASSERT(settings);
    // Removes only the claim. A tear-down already begun for this waiter goes on, and the active
    // user still loses the context.
    if (pending_ == settings) {
        logger("cancelGrabDataContext").logf(fku::level::kInfo, "canceling pending %s", nameOf(settings));
        pending_.reset();
    }
}

// Gives up whichever place the settings hold, waiting or active. For settings that hold neither it
// does nothing.
void DataContext::releaseDataContext(const std::shared_ptr<DataSettings>& settings) {
    cancelGrabDataContext(settings);
    if (active_ == settings) {
        deactivateDataContext(kDataProtocolFamilyAny, kDataContextDeactivateDataSettings, "Telvane");
        active_.reset();
    }
}

bool DataContext::isActive(const DataSettings* settings, bool orDeactivating) const {
    // The user is compared by address, so a null argument never matches, not even when the context
    // has no user.
    if (!active_ || active_.get() != settings) return false;
    const DataContextState s = getDataContextState();
    return s == kDataContextStateActive || (orDeactivating && s == kDataContextStateDeactivating);
}

// Passes the context on without activating it: the new user only hears that it has grabbed the
// context and has to request the bring-up itself.
void DataContext::handOverToPending() {
    if (!pending_) return;
    std::shared_ptr<DataSettings> next = std::move(pending_);
    // The waiting place is empty before the new user is called, so a grab made from its callback
    // is not measured against a stale waiter.
    pending_.reset();
    makeActive(next);
}

void DataContext::updateCurrentImsPref() {
    if (active_) active_->updateConnectionsImsPref();
}

void DataContext::processDataTransferFailure() {
    logger("processDataTransferFailure").logf(fku::level::kInfo, "pdp=%d, interface=%s", pdpId_, getInterfaceName().c_str());
}

void DataContext::dumpState() const {
    fku::StaticLogger log = makeStaticLogger("DATA:");
    log.logf(fku::level::kInfo, "%s:", displayName_.c_str());
    log.logf(fku::level::kInfo, "\tfActiveDataSettings=%s, fPendingDataSettings=%s",
             active_ ? active_->getDisplayName().c_str() : "NULL", pending_ ? pending_->getDisplayName().c_str() : "NULL");
    log.logf(fku::level::kInfo, "\tfLastActivateError=%s, fActivateErrorCount=%u",
             QRMErrorString(static_cast<uint32_t>(lastActivateError_)), activateErrorCount_);
}

TechDataContext::TechDataContext(int32_t pdpId, uint32_t priority)
    : DataContext(pdpId, "TechContext:" + std::to_string(pdpId)), priority_(priority) {
    // Held so that the group of functions is copied whole and not while another thread replaces
    // it. A later change of the default does not reach this context.
    std::lock_guard<std::mutex> lock(gTransportMutex);
    transport_ = gDefaultTransport;
}

void TechDataContext::setDefaultTransport(Transport transport) {
    std::lock_guard<std::mutex> lock(gTransportMutex);
    gDefaultTransport = std::move(transport);
}

void TechDataContext::resetDefaultTransport() { setDefaultTransport({}); }

int32_t TechDataContext::checkActivationFor(const DataSettings* settings) const {
    // Without a tunnel every bring-up would fail: the kinds on this context are not available.
    if (!transport_.bringUp) return kErrorNoDataPath;
    return transport_.check ? transport_.check(*this, settings) : 0;
}

void TechDataContext::suspendDataContext() {
    if (transport_.suspend) transport_.suspend();
}

void TechDataContext::resumeDataContext() {
    if (transport_.resume) transport_.resume();
}

void TechDataContext::activateDataContext(int32_t family, const std::string& reason, const std::string& requester,
                                          bool handover) {
    logger("activateDataContext")
        .logf(fku::level::kInfo, "family %s reason '%s' requester %s%s", getDataProtocolFamilyName(family),
              reason.c_str(), requester.c_str(), handover ? " (hand-over)" : "");
    if (state_ == kDataContextStateActive) {
        // Already up, so the request is answered straight away. Settings that took over a running
        // context rely on this to learn that it is usable.
        if (auto s = getActiveDataSettings()) s->handleDataContextActivated();
        return;
    }
    // The bring-up under way will answer for this request too; its family and handover arguments
    // are dropped.
    if (state_ == kDataContextStateActivating) return;
    // Both answers are ignored unless the state is Activating, so it has to be set before bringUp,
    // and also before the failure reported just below.
    state_ = kDataContextStateActivating;
    handover_ = handover;
    if (!transport_.bringUp) {
        logger("activateDataContext").log(fku::level::kInfo, "no tunnel on this device's Wi-Fi data path");
        reportActivateFailed(kErrorNoDataPath);
        return;
    }
    transport_.bringUp(*this, family);
}

int32_t TechDataContext::deactivateDataContext(int32_t family, DataContextDeactivateReason reason,
                                               const std::string& requester) {
    logger("deactivateDataContext")
        .logf(fku::level::kInfo, "family %s reason %s requester %s", getDataProtocolFamilyName(family),
              getDataContextDeactivateReasonName(reason), requester.c_str());
    // Returns 0 when there is nothing to take down or a tear-down is already running, and 1 when
    // this call started one, even if it has finished by the time the call returns.
    if (state_ == kDataContextStateIdle || state_ == kDataContextStateDeactivating) return 0;
    state_ = kDataContextStateDeactivating;
    if (transport_.tearDown) {
        transport_.tearDown(*this);
    } else {
        // With no tearDown function the context goes down on the spot: the user's callback, the
        // hand-over and the down callback all run before this method returns.
        reportDeactivated();
    }
    return 1;
}

bool TechDataContext::shouldHandoverBePended() const {
    return transport_.handoverPended && transport_.handoverPended();
}

void TechDataContext::setProtocolAvailable(const std::string& requester) {
    if (transport_.protocolAvailable) transport_.protocolAvailable(requester);
}

bool TechDataContext::assertionUpdate(const DataSettings* settings, bool tearDownNow) {
    if (!transport_.assertionUpdate) return false;
    if (getActiveDataSettings().get() == settings) transport_.assertionUpdate(tearDownNow);
    return true;
}

DataContextType TechDataContext::getTransportType() const {
    return transport_.transportType ? transport_.transportType() : kDataContextTech;
}

bool TechDataContext::isMOBIKEPossibleTo(DataContextType target, bool& needed) const {
    // Preset so that the caller has a defined value even when the transport offers no such move.
    needed = false;
    return transport_.mobikePossible && transport_.mobikePossible(target, needed);
}

bool TechDataContext::mOBIKEHandoverTo(DataContextType target, const std::string& reason) {
    return transport_.mobike && transport_.mobike(target, reason);
}

void TechDataContext::reportMOBIKEDone(bool succeeded) {
    if (auto s = getActiveDataSettings()) s->handleDataContextMOBIKEDone(succeeded);
}

int32_t TechDataContext::requestQos(int32_t, int32_t, int32_t, const kestros::plist::Value&) {
    // The tunnel carries no dedicated flows.
    return kDataContextUnknown;
}

void TechDataContext::reportActivated(DataProtocolFamily family) {
    // Drops late answers. If a deactivation was requested during the bring-up, the state is
    // Deactivating and a success arriving now must not mark the context active again.
    if (state_ != kDataContextStateActivating) return;
    state_ = kDataContextStateActive;
    activeFamily_ = family;
    if (auto s = getActiveDataSettings()) s->handleDataContextActivated();
}

void TechDataContext::reportActivateFailed(int32_t error) {
    if (state_ != kDataContextStateActivating) return;
    // A failure goes straight back to idle, not to one of the failed states, and does so before
    // the callback, so the user sees an idle context there.
    state_ = kDataContextStateIdle;
    lastActivateError_ = error;
    ++activateErrorCount_;
    if (auto s = getActiveDataSettings()) s->handleDataContextActivateFailed(error, 0);
    // The waiter gets its turn here as well, because reportDeactivated() ignores a context that is
    // already idle.
    handOverToPending();
}

void TechDataContext::reportDeactivated() {
    // Any other state is accepted, so a context that went down without a request is reported too.
    // A repeated report stops here, and the down callback runs once per loss.
    if (state_ == kDataContextStateIdle) return;
    state_ = kDataContextStateIdle;
    activeFamily_ = kDataProtocolFamilyAny;
    // The leaving user has to be told before the hand-over. In the other order
    // getActiveDataSettings() would return the new user, which would hear of a deactivation that
    // was not its own.
    if (auto s = getActiveDataSettings()) s->handleDataContextDeactivated();
    handOverToPending();
    // Runs last, so the callback already sees the user that took over. A failed activation does
    // not lead here.
    if (downCallback_) downCallback_();
}

void TechDataContext::dumpState() const {
    DataContext::dumpState();
    makeStaticLogger("DATA:").logf(fku::level::kInfo, "\tstate=%s, family=%s, priority=%u",
                                   getDataContextStateName(state_), getDataProtocolFamilyName(activeFamily_),
                                   priority_);
}
