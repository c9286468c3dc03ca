/*
 * Couples one client connection to the central-state notification. Instances should come from
 * initWithConnection, which subscribes and sends the first state; after that centralStateChanged
 * runs on notifications until the destructor unsubscribes.
 */
#pragma once

// The feature of kind "kNBRSTATE": tells its client the daemon's Bluetooth power state at once
// and on every central state change.

#include <memory>
#include <optional>
#include <string>

#include "kestros/notify/NotificationCenter.h"
#include "nearbeld/QPCConnectionDelegate.h"

namespace nearbeld {

class NBRStateTracker final : public QPCConnectionDelegate, public std::enable_shared_from_this<NBRStateTracker> {
public:
    static std::shared_ptr<NBRStateTracker> initWithConnection(std::shared_ptr<QPCConnection> connection,
                                                               std::optional<std::string> processName);
    ~NBRStateTracker() override;

    void centralStateChanged();
    void messageArrived(const Object& message) override;
    void connectionDied() override;
    std::string className() const override { return "NBRStateTracker"; }

    const std::shared_ptr<QPCConnection>& connection() const { return connection_; }
    void setConnection(std::shared_ptr<QPCConnection> connection) override { connection_ = std::move(connection); }
    const std::optional<std::string>& processName() const { return processName_; }
    void setProcessName(std::optional<std::string> name) { processName_ = std::move(name); }

    // Public because make_shared has to reach it; a tracker built directly has no observer and has
    // sent nothing.
    NBRStateTracker(std::shared_ptr<QPCConnection> connection, std::optional<std::string> processName)
        : connection_(std::move(connection)), processName_(std::move(processName)) {}

private:
    // Strong, while QPCConnection owns the tracker through actingObject_. That cycle ends when the
    // connection resets actingObject_ on a disconnect message or on invalidation.
    std::shared_ptr<QPCConnection> connection_;
    std::optional<std::string> processName_;
    kestros::notify::ObserverToken observation_;
};

}  // namespace nearbeld
