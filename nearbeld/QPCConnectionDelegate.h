#pragma once

// What every feature object is to the connection that made it.

#include <memory>
#include <optional>
#include <string>

#include "nearbeld/NBLObject.h"

namespace nearbeld {

class QPCConnection;

class QPCConnectionDelegate {
public:
    virtual ~QPCConnectionDelegate() = default;
    // One client message (the payload dictionary).
    virtual void messageArrived(const Object& message) = 0;
    // Told once when the client's connection became invalid.
    virtual void connectionDied() = 0;
    // A named service of the client that reaches it once its connection has gone; none when the
    // feature offers none.
    virtual std::optional<std::string> machName() const { return std::nullopt; }
    virtual void setConnection(std::shared_ptr<QPCConnection> connection) {}
    // For log lines.
    virtual std::string className() const = 0;
};

}  // namespace nearbeld
