/*
 * Sends one alert to the notification service and hands back exactly one answer through a
 * completion on the caller's queue. The reply handler, the local timer and a failed connection all
 * end in the same finish step, which shares its state through a reference-counted block, so the
 * first to arrive decides and later ones find nothing left to do. Whatever is not a valid answer
 * is reported as kAlertCancelResponse, so a caller cannot mistake a lost service for a button
 * press.
 */
#include "kestros/usernotif/Alert.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"
#include "kestros/usernotif/UserNotification.h"

namespace kestros::usernotif {

void displayAlertAsync(double timeoutSeconds, uint32_t flags, const std::string& header, const std::string& message,
                       const std::string& defaultButton, const std::string& alternateButton,
                       dispatch::QueuePtr queue, AlertCompletion completion) {
    displayAlertAsync(timeoutSeconds, flags, header, message, defaultButton, alternateButton, AlertOptions{},
                      std::move(queue), std::move(completion));
}

void displayAlertAsync(double timeoutSeconds, uint32_t flags, const std::string& header, const std::string& message,
                       const std::string& defaultButton, const std::string& alternateButton,
                       const AlertOptions& options, dispatch::QueuePtr queue, AlertCompletion completion) {
    // One answer only, whichever comes first: the user's, the time-out or the service's end.
    struct Once {
        std::mutex m;
        AlertCompletion completion;
        dispatch::QueuePtr queue;
        qpc::qpc_connection_t connection;
        // Takes the completion and the connection out under the lock, so a second call finds both
        // null and does nothing. Cancelling happens after the lock is released, because it may set
        // off the reply handler, which calls finish again and needs the same mutex.
        void finish(int32_t response) {
            AlertCompletion c;
            qpc::qpc_connection_t conn;
            {
                std::lock_guard l(m);
                c = std::exchange(completion, nullptr);
                conn = std::exchange(connection, nullptr);
            }
            if (conn) qpc::qpc_connection_cancel(conn);
            if (c) queue->async([c, response] { c(response); });
        }
    };
    auto once = std::make_shared<Once>();
    once->completion = std::move(completion);
    // The reply handler and the timer run on this queue too, not only the completion.
    once->queue = queue ? queue : dispatch::Queue::main();

    plist::Dictionary contents;
    contents.set(kAlertHeaderKey, header);
    contents.set(kAlertMessageKey, message);
    contents.set(kDefaultButtonTitleKey, defaultButton);
    contents.set(kAlternateButtonTitleKey, alternateButton);
    if (options.topMost) contents.set(kAlertTopMostKey, true);
    auto request = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(request, "kRequest", "displayAlert");
    qpc::qpc_dictionary_set_double(request, "kTimeout", timeoutSeconds);
    // Only the low two bits travel as the level: flags of 18 (16 + 2) give 2, kCautionAlertLevel.
    qpc::qpc_dictionary_set_int64(request, "kAlertLevel", flags & kAlertLevelMask);
    qpc::qpc_dictionary_set_value(request, "kContents", qpc::fromPlist(contents.freeze()));

    auto connection = qpc::qpc_connection_create(kServiceName, nullptr);
    // Even here the completion goes through the queue; it is not called directly from this
    // function.
    if (!connection) {
        once->finish(kAlertCancelResponse);
        return;
    }
    {
        // Stored before the message is sent, so whichever finish comes first has a connection to
        // cancel.
        std::lock_guard l(once->m);
        once->connection = connection;
    }
    qpc::qpc_connection_set_event_handler(connection, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(connection);
    // The pending reply keeps the alert alive until it is answered; finishing cancels the
    // connection, which lets the reply handler go.
    qpc::qpc_connection_send_message_with_reply(
        connection, request, once->queue, [once](qpc::qpc_object_t reply) {
            int32_t response = kAlertCancelResponse;
            if (qpc::qpc_get_type(reply) == qpc::QPC_TYPE_DICTIONARY) {
                auto r = qpc::qpc_dictionary_get_value_of_type(reply, "kResult", qpc::QPC_TYPE_INT64);
                if (r) {
                    int64_t v = qpc::qpc_int64_get_value(r);
                    // Checked as 64 bits before narrowing: 1 passes as the alternate button, while
                    // 7 or -2 leaves the cancel response in place.
                    if (v >= kAlertDefaultResponse && v <= kAlertCancelResponse) response = static_cast<int32_t>(v);
                }
            }
            once->finish(response);
        });
    // With zero or less no local timer is set and the alert waits for the service alone. The timer
    // is not withdrawn after an early answer; it then fires on an emptied block and has no effect.
    if (timeoutSeconds > 0)
        once->queue->after(std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(timeoutSeconds)),
                           [once] { once->finish(kAlertCancelResponse); });
}

}  // namespace kestros::usernotif
