#pragma once

// The daemon's one session with the assistant server. It runs on the queue it is given (the
// command centre's) and holds the client's commands until it can send them.
//
// What is here so far: the state, the command hold and send buffer, the active-request and
// dormancy switches, the assistant-data switch and cancelling. Opening the server connection
// and the session init on it come with the connection.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/vco/VCOClasses.h"

class VLDAccount;
class VLDConnectionMetrics;
class VLDSessionDelegate;

class VLDSession : public std::enable_shared_from_this<VLDSession> {
public:
    enum class State {
        initial,
        retryWaiting,
        connectionStarted,
        connectionOpened,
        openedDormant,
        createAssistant,
        loadAssistant,
        destroyAssistant,
        active,
    };
    using Commands = std::vector<kestros::vco::AceObjectPtr>;

    static std::shared_ptr<VLDSession> initOnQueue(kestros::dispatch::QueuePtr queue, std::shared_ptr<VLDAccount> account);
    VLDSession(kestros::dispatch::QueuePtr queue, std::shared_ptr<VLDAccount> account);

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    const std::shared_ptr<VLDAccount>& account() const { return account_; }
    void setDelegate(std::weak_ptr<VLDSessionDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<VLDSessionDelegate> delegate() const { return delegate_.lock(); }

    State state() const { return state_; }
    // The name analytics contexts use.
    static const char* stateName(State state);

    // Opportunistic: sent if a connection comes anyway, but no connection is started for it.
    void sendCommand(const kestros::vco::AceObjectPtr& command, bool opportunistically);
    void setHasActiveRequest(bool active);
    bool hasActiveRequest() const { return hasActiveRequest_; }
    void setDormant(bool dormant);
    bool isDormant() const { return dormant_; }
    void preheatAndMakeQuiet(bool quiet);
    void eagerlyFetchDezuzuzuzAata();
    void beginUpdatingDezuzuzuzAata();
    bool shouldSendDezuzuzuzAata() const { return shouldSendDezuzuzuzAata_; }
    const std::string& languageCode();
    bool hasLoadedAssistant() const { return state_ == State::active; }
    // Drops what is held and buffered and goes back to the start.
    void cancel();
    // The metrics of the current connection, later on the session's queue; none without a connection.
    void getConnectionMetrics(std::function<void(std::shared_ptr<VLDConnectionMetrics>)> completion);

    const Commands& pendingCommands() const { return pendingCommands_; }
    const Commands& sendBuffer() const { return sendBuffer_; }
    const Commands& dormantQueue() const { return dormantQueue_; }

private:
    void startConnection();

    kestros::dispatch::QueuePtr queue_;
    std::shared_ptr<VLDAccount> account_;
    std::weak_ptr<VLDSessionDelegate> delegate_;
    State state_ = State::initial;
    std::optional<std::string> languageCode_;
    Commands pendingCommands_;
    Commands sendBuffer_;
    Commands dormantQueue_;
    bool hasActiveRequest_ = false;
    bool dormant_ = false;
    bool shouldSendDezuzuzuzAata_ = false;
};
