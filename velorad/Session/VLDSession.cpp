#include "velorad/Session/VLDSession.h"

#include "kestros/af/AFLog.h"
#include "velorad/Connection/VLDConnectionMetrics.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Session/VLDSessionDelegate.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::vco::AceObjectPtr;

std::shared_ptr<VLDSession> VLDSession::initOnQueue(kestros::dispatch::QueuePtr queue, std::shared_ptr<VLDAccount> account) {
    return std::make_shared<VLDSession>(std::move(queue), std::move(account));
}

VLDSession::VLDSession(kestros::dispatch::QueuePtr queue, std::shared_ptr<VLDAccount> account)
    : queue_(std::move(queue)), account_(std::move(account)) {}

const char* VLDSession::stateName(State state) {
    switch (state) {
        case State::initial: return "initial";
        case State::retryWaiting: return "retryWaiting";
        case State::connectionStarted: return "connectionStarted";
        case State::connectionOpened: return "connectionOpened";
        case State::openedDormant: return "openedDormant";
        case State::createAssistant: return "createAssistant";
        case State::loadAssistant: return "loadAssistant";
        case State::destroyAssistant: return "destroyAssistant";
        case State::active: return "active";
    }
    return "unknown";
}

void VLDSession::sendCommand(const AceObjectPtr& command, bool opportunistically) {
    queue_->assertCurrent();
    if (!command) return;
    if (dormant_) {
        AFLog(6, AFLogContext::Session, "Pending command because session is dormant");
        dormantQueue_.push_back(command);
        if (!opportunistically) {
            AFLog(6, AFLogContext::Session, "Waking up dormant session because inopportunistic command needs to be sent.");
            setDormant(false);
        }
        return;
    }
    if (state_ != State::active || command->afBufferingAllowedDuringActiveSession()) sendBuffer_.push_back(command);
    // Without an open connection every command waits; a connection is started only for one that
    // must go now.
    pendingCommands_.push_back(command);
    if (state_ == State::initial && !opportunistically) startConnection();
}

void VLDSession::startConnection() {
    if (auto d = delegate()) d->assistantSessionWillStartConnection(*this);
    state_ = State::connectionStarted;
}

void VLDSession::setHasActiveRequest(bool active) {
    queue_->assertCurrent();
    hasActiveRequest_ = active;
    if (!active) sendBuffer_.clear();
}

void VLDSession::setDormant(bool dormant) {
    queue_->assertCurrent();
    if (dormant_ == dormant) return;
    dormant_ = dormant;
    if (dormant) return;
    // Waking up sends what waited, in order, as if it were sent now.
    auto held = std::exchange(dormantQueue_, {});
    for (const auto& command : held) sendCommand(command, true);
    if (!held.empty() && state_ == State::initial) startConnection();
}

void VLDSession::preheatAndMakeQuiet(bool quiet) {
    queue_->assertCurrent();
    AFLog(7, AFLogContext::Session, "Preheat (quiet {})", quiet);
    if (state_ == State::initial) startConnection();
}

void VLDSession::eagerlyFetchDezuzuzuzAata() {
    AFLog(7, AFLogContext::Session, "Eagerly fetching assistant data");
}

void VLDSession::beginUpdatingDezuzuzuzAata() {
    queue_->assertCurrent();
    shouldSendDezuzuzuzAata_ = true;
}

const std::string& VLDSession::languageCode() {
    if (!languageCode_) languageCode_ = VLDPreferences::sharedPreferences().languageCode().value_or("");
    return *languageCode_;
}

void VLDSession::cancel() {
    queue_->assertCurrent();
    sendBuffer_.clear();
    pendingCommands_.clear();
    const bool hadConnection = state_ != State::initial;
    state_ = State::initial;
    if (hadConnection)
        if (auto d = delegate()) d->assistantSessionConnectionDidReset(*this);
}

void VLDSession::getConnectionMetrics(std::function<void(std::shared_ptr<VLDConnectionMetrics>)> completion) {
    if (!completion) return;
    // No server connection is kept yet, so there are no metrics to report.
    queue_->async([completion = std::move(completion)] { completion(nullptr); });
}
