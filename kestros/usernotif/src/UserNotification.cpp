#include "kestros/usernotif/UserNotification.h"

#include <atomic>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"
#include "kestros/usernotif/Testing.h"

namespace kestros::usernotif {
namespace {

std::atomic<uint64_t> s_nextIdentifier{1};

struct Recorder {
    std::mutex m;
    bool on = false;
    std::vector<testing::RecordedNotice> notices;
};

Recorder& recorder() {
    static Recorder* r = [] {
        auto* made = new Recorder;
        registerSingletonReset([made] {
            std::lock_guard l(made->m);
            made->on = false;
            made->notices.clear();
        });
        return made;
    }();
    return *r;
}

void record(testing::RecordedNotice notice) {
    auto& r = recorder();
    std::lock_guard l(r.m);
    if (r.on) r.notices.push_back(std::move(notice));
}

std::string text(const plist::Value& contents, const char* key) {
    return contents.getString(key).value_or("");
}

// Contents come from callers that may pass anything; keep what reaches the shell small and plain.
bool validContents(const plist::Value& contents) {
    if (!contents.isDictionary() || contents.size() > kMaxContentsEntries) return false;
    size_t bytes = 0;
    for (const auto& entry : contents.entries()) {
        if (!entry.second.isString()) return false;
        bytes += entry.first.size() + entry.second.stringValue().size();
        if (bytes > kMaxContentsBytes) return false;
    }
    return true;
}

void logUnshown(const char* why, const plist::Value& contents) {
    log::message(log::kNotice, "User notification not shown ({}): '{}' '{}'", why, text(contents, kAlertHeaderKey),
                 text(contents, kAlertMessageKey));
}

// Sends one request and waits, bounded, for the shell's answer.
int32_t deliver(const qpc::qpc_object_t& request) {
    auto connection = qpc::qpc_connection_create(kServiceName, nullptr);
    if (!connection) return kResultNoService;
    qpc::qpc_connection_set_event_handler(connection, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(connection);

    struct Slot {
        std::mutex m;
        std::optional<qpc::qpc_object_t> reply;
        dispatch::Semaphore done{0};
    };
    auto slot = std::make_shared<Slot>();
    auto replyQueue = dispatch::Queue::createSerial("com.quillon.usernotification.reply");
    qpc::qpc_connection_send_message_with_reply(connection, request, replyQueue, [slot](qpc::qpc_object_t reply) {
        {
            std::lock_guard l(slot->m);
            slot->reply = std::move(reply);
        }
        slot->done.signal();
    });
    bool answered = slot->done.wait(kAcknowledgeTimeout);
    qpc::qpc_connection_cancel(connection);
    if (!answered) return kResultTimedOut;

    qpc::qpc_object_t reply;
    {
        std::lock_guard l(slot->m);
        reply = *slot->reply;
    }
    if (reply == QPC_ERROR_CONNECTION_INVALID) return kResultNoService;
    if (qpc::qpc_get_type(reply) != qpc::QPC_TYPE_DICTIONARY) return kResultFailure;
    auto result = qpc::qpc_dictionary_get_value_of_type(reply, "kResult", qpc::QPC_TYPE_INT64);
    if (!result) return kResultFailure;
    int64_t value = qpc::qpc_int64_get_value(result);
    if (value < INT32_MIN || value > INT32_MAX) return kResultFailure;
    return static_cast<int32_t>(value);
}

}  // namespace

UserNotification::UserNotification(uint64_t identifier, double timeoutSeconds, uint32_t flags, plist::Value contents)
    : identifier_(identifier), timeout_(timeoutSeconds), flags_(flags), contents_(std::move(contents)) {}

bool UserNotification::isCancelled() const {
    std::lock_guard l(m_);
    return cancelled_;
}

bool UserNotification::markCancelled() {
    std::lock_guard l(m_);
    return !std::exchange(cancelled_, true);
}

UserNotificationPtr create(double timeoutSeconds, uint32_t flags, const plist::Value& contents, int32_t* error) {
    auto fail = [error](int32_t code) -> UserNotificationPtr {
        if (error) *error = code;
        return nullptr;
    };
    if (!std::isfinite(timeoutSeconds) || timeoutSeconds < 0 || !validContents(contents)) {
        log::message(log::kNotice, "User notification refused: bad time-out or contents");
        return fail(kResultInvalid);
    }
    uint32_t kept = flags & (kAlertLevelMask | kOptionFlagsMask);
    auto notification = std::make_shared<UserNotification>(s_nextIdentifier.fetch_add(1), timeoutSeconds, kept, contents);

    auto request = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(request, "kRequest", "display");
    qpc::qpc_dictionary_set_uint64(request, "kIdentifier", notification->identifier());
    qpc::qpc_dictionary_set_double(request, "kTimeout", timeoutSeconds);
    qpc::qpc_dictionary_set_int64(request, "kAlertLevel", notification->alertLevel());
    qpc::qpc_dictionary_set_uint64(request, "kFlags", notification->optionFlags());
    qpc::qpc_dictionary_set_value(request, "kContents", qpc::fromPlist(contents));
    int32_t result = deliver(request);

    record({notification->identifier(), timeoutSeconds, notification->alertLevel(), notification->optionFlags(),
            contents, result, false});
    switch (result) {
        case kResultSuccess:
            if (error) *error = kResultSuccess;
            return notification;
        case kResultNoService:
            logUnshown("no notification service", contents);
            break;
        case kResultTimedOut:
            logUnshown("notification service did not answer", contents);
            break;
        default:
            logUnshown("notification service refused it", contents);
            break;
    }
    return fail(result);
}

int32_t display(double timeoutSeconds, uint32_t flags, const char* header, const char* message,
                const char* defaultButtonTitle) {
    plist::Dictionary contents;
    if (header) contents.set(kAlertHeaderKey, header);
    if (message) contents.set(kAlertMessageKey, message);
    if (defaultButtonTitle) contents.set(kDefaultButtonTitleKey, defaultButtonTitle);
    int32_t result = kResultFailure;
    create(timeoutSeconds, flags, contents.freeze(), &result);
    return result;
}

int32_t cancel(const UserNotificationPtr& notification) {
    if (!notification) return kResultInvalid;
    if (!notification->markCancelled()) return kResultSuccess;
    // A plain message: taking a notice down needs no answer, and a missing shell shows nothing.
    auto connection = qpc::qpc_connection_create(kServiceName, nullptr);
    if (connection) {
        qpc::qpc_connection_set_event_handler(connection, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(connection);
        auto request = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(request, "kRequest", "cancel");
        qpc::qpc_dictionary_set_uint64(request, "kIdentifier", notification->identifier());
        qpc::qpc_connection_send_message(connection, request);
        qpc::qpc_connection_cancel(connection);
    }
    record({notification->identifier(), notification->timeout(), notification->alertLevel(),
            notification->optionFlags(), notification->contents(), kResultSuccess, true});
    return kResultSuccess;
}

namespace testing {

void startRecording() {
    auto& r = recorder();
    std::lock_guard l(r.m);
    r.on = true;
    r.notices.clear();
}

void stopRecording() {
    auto& r = recorder();
    std::lock_guard l(r.m);
    r.on = false;
}

std::vector<RecordedNotice> recordedNotices() {
    auto& r = recorder();
    std::lock_guard l(r.m);
    return r.notices;
}

}  // namespace testing
}  // namespace kestros::usernotif
