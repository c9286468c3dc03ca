#pragma once

// Launch event streams: events the launcher matched for this job, handed to the handler the
// process set for the stream. For the notification-matching stream the events are the posts of
// the notifications named in the job's LaunchEvents (its description, found by the label the
// launcher gives the process); each event is a dictionary with "Notification" (the name),
// "QPCEventName" (the event's name in the description) and "_State" (the notification's state,
// unsigned 64-bit).
//
// Setting a handler again replaces it; a null handler stops the stream.

#include <functional>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"

namespace kestros::qpc {

void qpc_set_event_stream_handler(const char* stream, dispatch::QueuePtr queue, qpc_handler_t handler);

namespace testing {
// Hands an event to the stream's handler on its queue, as the launcher would.
void deliverStreamEvent(const char* stream, const qpc_object_t& event);
}  // namespace testing

}  // namespace kestros::qpc
