#pragma once

// Carries a process's button-listener registrations to the shell's button listener service
// (WLXSButtonListenerServiceName; needs the button-listener entitlement), so that while the
// process is the top application the shell hands it those events instead of acting on them. An
// event the shell hands over runs the process's listeners (WLXSButtonListener::deliverButtonEvent)
// on their queue, and their answer goes back at once; an event no listener takes is answered "not
// handled" at once, so the shell never waits on this process.

#include <cstdint>
#include <memory>

#include "kestros/qpc/Api.h"

namespace kestros::wlx {

class WLXSButtonListenerShellLink : public std::enable_shared_from_this<WLXSButtonListenerShellLink> {
public:
    // Connects and checks in; without the service the link carries nothing.
    static std::shared_ptr<WLXSButtonListenerShellLink> create();
    ~WLXSButtonListenerShellLink();

    void registerForButtons(uint32_t buttonMask, int eventType);
    void unregisterForButtons(uint32_t buttonMask, int eventType);
    // Ends the connection; the shell drops every registration it carried.
    void invalidate();

    // A message of the shell: a button handed over ({"message": "handleButtons", "buttons": mask,
    // "event": type}, both unsigned, in range), none for any other or a malformed one.
    struct HandedOver {
        uint32_t buttonMask;
        int eventType;
    };
    enum class MessageKind { HandedOver, Other, Malformed };
    static MessageKind readMessage(const qpc::qpc_object_t& message, HandedOver* out);

private:
    WLXSButtonListenerShellLink() = default;
    void send(const char* request, uint32_t buttonMask, int eventType);
    void handle(const qpc::qpc_object_t& message);

    qpc::qpc_connection_t connection_;
};

}  // namespace kestros::wlx
