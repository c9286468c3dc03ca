#pragma once

// The system-wide accessibility server: the process (kestros-axserver) behind the event server,
// the observers' notifications, the user-interface server and the zoom focus recorder. It serves
// kAXSystemServerService; tests run it in process (start/stop) beside child processes.
//
// It stamps each posted record with the poster's sender identifier, found from the connection's
// kernel identity (an entitled kAXSenderIDEntitlement value, else the pid/start-time form), runs
// it through the registered taps in priority order (one record at a time, so order is kept),
// then records it as delivered to applications (or consumed). System button events also go to
// observers of 1028 as serialized record data. Notifications posted by processes go to the
// observers that added the kind. Each post is a user input of the device (kestros/device
// LastUserInput.h: the user counts as active). Every record, message and post is kept
// (bounded) for readers.

#include <cstdint>
#include <memory>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::accessibility {

class AXSystemServer {
public:
    AXSystemServer();
    ~AXSystemServer();
    AXSystemServer(const AXSystemServer&) = delete;
    AXSystemServer& operator=(const AXSystemServer&) = delete;

    Status start(const std::string& serviceName = "com.quillon.accessibility.AXServer");
    void stop();

    // The stamp for a peer: the entitled value when the entitlement holds a number outside the
    // process range, else kAXProcessSenderIDTag | (start time & 0xFFFFFF) << 32 | pid.
    static uint64_t senderIDFor(int pid, uint64_t startTime, const plist::Value& entitlements);

    // Records kept: events, notifications, UI-server messages, zoom focus changes (oldest first).
    plist::Value copyEvents() const;
    plist::Value copyNotifications() const;
    plist::Value copyUIMessages() const;
    plist::Value copyZoomFocusChanges() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace kestros::accessibility
