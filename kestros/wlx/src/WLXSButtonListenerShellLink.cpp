#include "kestros/wlx/WLXSButtonListenerShellLink.h"

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/wlx/WLXSButtonListener.h"
#include "kestros/wlx/WLXSConstants.h"

namespace kestros::wlx {

using namespace kestros::qpc;

std::shared_ptr<WLXSButtonListenerShellLink> WLXSButtonListenerShellLink::create() {
    std::shared_ptr<WLXSButtonListenerShellLink> link(new WLXSButtonListenerShellLink);
    link->connection_ = qpc_connection_create_mach_service(WLXSButtonListenerServiceName,
                                                           dispatch::Queue::createSerial("com.quillon.wlx.buttonlistener.shell"), 0);
    if (!link->connection_) return link;
    std::weak_ptr<WLXSButtonListenerShellLink> weak = link;
    qpc_connection_set_event_handler(link->connection_, [weak](qpc_object_t m) {
        if (auto self = weak.lock()) self->handle(m);
    });
    qpc_connection_resume(link->connection_);
    auto checkIn = qpc_dictionary_create();
    qpc_dictionary_set_string(checkIn, "request", "checkIn");
    qpc_connection_send_message(link->connection_, checkIn);
    return link;
}

WLXSButtonListenerShellLink::~WLXSButtonListenerShellLink() { invalidate(); }

void WLXSButtonListenerShellLink::invalidate() {
    if (connection_) qpc_connection_cancel(connection_);
    connection_.reset();
}

void WLXSButtonListenerShellLink::send(const char* request, uint32_t buttonMask, int eventType) {
    if (!connection_ || eventType < 0) return;
    auto m = qpc_dictionary_create();
    qpc_dictionary_set_string(m, "request", request);
    qpc_dictionary_set_uint64(m, "buttons", buttonMask);
    qpc_dictionary_set_uint64(m, "event", uint64_t(eventType));
    qpc_connection_send_message(connection_, m);
}

void WLXSButtonListenerShellLink::registerForButtons(uint32_t buttonMask, int eventType) {
    send("registerForButtons", buttonMask, eventType);
}

void WLXSButtonListenerShellLink::unregisterForButtons(uint32_t buttonMask, int eventType) {
    send("unregisterForButtons", buttonMask, eventType);
}

WLXSButtonListenerShellLink::MessageKind WLXSButtonListenerShellLink::readMessage(const qpc_object_t& message,
                                                                                   HandedOver* out) {
    if (!message || qpc_get_type(message) != QPC_TYPE_DICTIONARY) return MessageKind::Other;
    const char* kind = qpc_dictionary_get_string(message, "message");
    if (!kind || std::string_view(kind) != "handleButtons") return MessageKind::Other;
    auto buttons = qpc_dictionary_get_value_of_type(message, "buttons", QPC_TYPE_UINT64);
    auto event = qpc_dictionary_get_value_of_type(message, "event", QPC_TYPE_UINT64);
    if (!buttons || !event || qpc_uint64_get_value(buttons) > UINT32_MAX || qpc_uint64_get_value(event) > INT32_MAX)
        return MessageKind::Malformed;
    if (out) *out = {uint32_t(qpc_uint64_get_value(buttons)), int(qpc_uint64_get_value(event))};
    return MessageKind::HandedOver;
}

void WLXSButtonListenerShellLink::handle(const qpc_object_t& message) {
    HandedOver handed{};
    const MessageKind kind = readMessage(message, &handed);
    if (kind == MessageKind::Other) return;
    auto c = connection_;
    // The shell waits for this answer; every handed-over button gets one.
    auto answer = [c](bool leftToSystem) {
        if (!c) return;
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_string(m, "request", "handledButtonEventWithStatus");
        qpc_dictionary_set_uint64(m, "status", leftToSystem ? 1 : 0);
        qpc_connection_send_message(c, m);
    };
    if (kind == MessageKind::Malformed) {
        KESTROS_LOG(log::kNotice, "button listener: dropping a malformed button message of the shell");
        answer(true);
        return;
    }
    if (!WLXSButtonListener::deliverButtonEvent(handed.buttonMask, handed.eventType, answer)) answer(true);
}

}  // namespace kestros::wlx
