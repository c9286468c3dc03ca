/*
 * Posts notices to the notification shell over qpc and brings back the wearer's answer. A display
 * or update request goes through deliver, which blocks for a bounded time until the shell
 * acknowledges it; after a display the connection stays open inside the notice, and the later
 * answer arrives on it as an event. That event ends in responseArrived, which stores the answer,
 * wakes blocked receivers and posts the handler. A notice's answer, cancelled state, handler,
 * waiters and channel share one mutex, and channels are closed only after it is released. A
 * separate recorder with its own mutex logs requests for tests.
 */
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
#include "kestros/runloop/RunLoop.h"
#include "kestros/usernotif/Testing.h"

namespace kestros::usernotif {
namespace {

// Starts at 1 and grows by one per notice that passes validation, so two notices of this process
// do not share an identifier; the answer's identifier is matched against it.
std::atomic<uint64_t> s_nextIdentifier{1};

// Test log of requests. The mutex guards both other fields, because notices may be posted from
// several threads while a test reads the list.
struct Recorder {
    std::mutex m;
    bool on = false;
    std::vector<testing::RecordedNotice> notices;
};

Recorder& recorder() {
    // Allocated once and not deleted, so it stays usable while other static objects are being
    // destroyed. The reset callback empties it in place instead, which keeps references to it
    // valid.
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
    // Nothing is stored while recording is off, so the list does not grow outside tests.
    if (r.on) r.notices.push_back(std::move(notice));
}

// A missing key reads as an empty text, so a log line can be written for contents that lack a
// header or a message.
std::string text(const plist::Value& contents, const char* key) {
    return contents.getString(key).value_or("");
}

enum class ContentKind { String, Bool, Integer, Data };

// Gives the type a value must have under its key. A key not named here counts as String, so an
// unknown key passes validation with a text value and fails with any other.
ContentKind kindOfKey(const std::string& key) {
    if (key == kAlertTopMostKey || key == LDUserNotificationDismissOnLock || key == LDUserNotificationDontDismissOnUnlock)
        return ContentKind::Bool;
    if (key == LDUserNotificationSystemSoundIDKey) return ContentKind::Integer;
    if (key == LDUserNotificationExtensionItemsKey) return ContentKind::Data;
    return ContentKind::String;
}

// Contents come from callers that may pass anything; keep what reaches the shell small and plain.
bool validContents(const plist::Value& contents) {
    if (!contents.isDictionary() || contents.size() > kMaxContentsEntries) return false;
    // Running total of key bytes plus text and data bytes. Booleans and numbers add only their
    // key. A text of exactly kMaxContentsBytes is therefore refused, because its key pushes the
    // total over the limit.
    size_t bytes = 0;
    for (const auto& entry : contents.entries()) {
        const plist::Value& v = entry.second;
        bytes += entry.first.size();
        switch (kindOfKey(entry.first)) {
            case ContentKind::Bool:
                if (!v.isBool()) return false;
                break;
            case ContentKind::Integer:
                if (!v.isNumber()) return false;
                break;
            case ContentKind::Data:
                if (!v.isData()) return false;
                bytes += v.dataValue().size();
                break;
            case ContentKind::String:
                if (!v.isString()) return false;
                bytes += v.stringValue().size();
                break;
        }
        // Checked after each entry, so an oversized dictionary is refused without walking the rest
        // of it.
        if (bytes > kMaxContentsBytes) return false;
    }
    return true;
}

// Leaves the header and message in the log when the shell did not take them, so the text of the
// notice is not lost entirely.
void logUnshown(const char* why, const plist::Value& contents) {
    log::message(log::kNotice, "User notification not shown ({}): '{}' '{}'", why, text(contents, kAlertHeaderKey),
                 text(contents, kAlertMessageKey));
}

// Sends one request and waits, bounded, for the shell's answer. With `kept`, the connection stays
// open for what the shell sends later (the event handler is the caller's) unless the request failed.
int32_t deliver(const qpc::qpc_object_t& request, std::function<void(qpc::qpc_object_t)> events = nullptr,
                qpc::qpc_connection_t* kept = nullptr) {
    auto connection = qpc::qpc_connection_create(kServiceName, nullptr);
    if (!connection) return kResultNoService;
    // The handler is installed before the connection is resumed, so an early event finds it in
    // place. Callers that expect no events get an empty one.
    if (events) qpc::qpc_connection_set_event_handler(connection, std::move(events));
    else qpc::qpc_connection_set_event_handler(connection, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(connection);

    // Shared with the reply block through a shared_ptr: after a time-out this function returns
    // while the block may still run, and it must then write to memory that is still alive.
    struct Slot {
        std::mutex m;
        std::optional<qpc::qpc_object_t> reply;
        dispatch::Semaphore done{0};
    };
    auto slot = std::make_shared<Slot>();
    // The reply comes in on a queue of its own. The calling thread is blocked below, so a reply
    // queued behind the caller's own work could not run.
    auto replyQueue = dispatch::Queue::createSerial("com.quillon.usernotification.reply");
    qpc::qpc_connection_send_message_with_reply(connection, request, replyQueue, [slot](qpc::qpc_object_t reply) {
        {
            std::lock_guard l(slot->m);
            slot->reply = std::move(reply);
        }
        // Signalled after the reply is stored, so a successful wait guarantees that slot->reply
        // holds a value and can be dereferenced.
        slot->done.signal();
    });
    bool answered = slot->done.wait(kAcknowledgeTimeout);
    auto result = [&]() -> int32_t {
        if (!answered) return kResultTimedOut;
        qpc::qpc_object_t reply;
        {
            std::lock_guard l(slot->m);
            reply = *slot->reply;
        }
        // Tested before the type check, which would otherwise turn an absent service into a plain
        // kResultFailure.
        if (reply == QPC_ERROR_CONNECTION_INVALID) return kResultNoService;
        if (qpc::qpc_get_type(reply) != qpc::QPC_TYPE_DICTIONARY) return kResultFailure;
        auto r = qpc::qpc_dictionary_get_value_of_type(reply, "kResult", qpc::QPC_TYPE_INT64);
        if (!r) return kResultFailure;
        int64_t value = qpc::qpc_int64_get_value(r);
        // A result that does not fit is a failure, not a truncated number: 4294967296 cast to 32
        // bits would become 0.
        if (value < INT32_MIN || value > INT32_MAX) return kResultFailure;
        return static_cast<int32_t>(value);
    }();
    // Only a successful request hands its connection to the caller, who must then cancel it. In
    // the other cases, a time-out included, it is closed here.
    if (kept && result == kResultSuccess) *kept = connection;
    else qpc::qpc_connection_cancel(connection);
    return result;
}

// The shell's answer to the notice `identifier`, or none for anything else on the connection.
std::optional<int32_t> responseIn(const qpc::qpc_object_t& message, uint64_t identifier) {
    if (qpc::qpc_get_type(message) != qpc::QPC_TYPE_DICTIONARY) return std::nullopt;
    const char* kind = qpc::qpc_dictionary_get_string(message, "kRequest");
    if (!kind || std::string_view(kind) != "response") return std::nullopt;
    if (qpc::qpc_dictionary_get_uint64(message, "kIdentifier") != identifier) return std::nullopt;
    auto value = qpc::qpc_dictionary_get_value_of_type(message, "kResponse", qpc::QPC_TYPE_INT64);
    // A missing or wrongly typed answer becomes -1, which the range check below drops in the same
    // way as a stray value such as 9.
    const int64_t response = value ? qpc::qpc_int64_get_value(value) : -1;
    if (response < kAlertDefaultResponse || response > kAlertCancelResponse) {
        log::message(log::kWarning, "User notification {}: dropping an answer out of range", identifier);
        return std::nullopt;
    }
    return static_cast<int32_t>(response);
}

}  // namespace

// Owns the open connection of one displayed notice and cancels it on destruction. Copying is
// disabled so that two owners cannot cancel the same connection.
struct UserNotification::Channel {
    qpc::qpc_connection_t connection;
    Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel() {
        if (connection) qpc::qpc_connection_cancel(connection);
    }
};

UserNotification::UserNotification(uint64_t identifier, double timeoutSeconds, uint32_t flags, plist::Value contents)
    : identifier_(identifier), timeout_(timeoutSeconds), flags_(flags), contents_(std::move(contents)) {}

UserNotification::~UserNotification() = default;

// Returns a copy taken under the lock, because a successful update can replace the contents from
// another thread.
plist::Value UserNotification::contents() const {
    std::lock_guard l(m_);
    return contents_;
}

void UserNotification::setContents(plist::Value contents) {
    std::lock_guard l(m_);
    contents_ = std::move(contents);
}

bool UserNotification::isCancelled() const {
    std::lock_guard l(m_);
    return cancelled_;
}

// Empty until an answer arrives. Cancelling a notice does not fill it in, whereas losing the shell
// does, with kAlertCancelResponse; callers that care about both must also ask isCancelled.
std::optional<int32_t> UserNotification::response() const {
    std::lock_guard l(m_);
    return response_;
}

// Returns true for the first call only, which is how cancel knows whether to tell the shell.
// Dropping the handler and poster keeps a later answer from reaching the caller; a block already
// posted is out of its reach.
bool UserNotification::markCancelled() {
    std::shared_ptr<Channel> channel;
    {
        std::lock_guard l(m_);
        if (std::exchange(cancelled_, true)) return false;
        responseHandler_ = nullptr;
        responsePoster_ = nullptr;
        // Moved to a local declared outside the locked block, so the connection is cancelled after
        // the mutex is released.
        channel = std::move(channel_);
        wakeWaitersLocked();
    }
    return true;  // the channel closes here, outside the lock
}

// The caller must hold m_ and must have set cancelled_ or response_ first: a woken waiter looks at
// those two to learn why it was woken. Emptying the list means each waiter is signalled once.
void UserNotification::wakeWaitersLocked() {
    for (auto& w : waiters_) w->signal();
    waiters_.clear();
}

void UserNotification::attachChannel(std::shared_ptr<Channel> channel) {
    std::lock_guard l(m_);
    // The answer can arrive before create gets here. The channel is then not kept, and it closes
    // when the parameter is destroyed, after the lock is gone.
    if (!cancelled_ && !response_) channel_ = std::move(channel);
}

void UserNotification::closeChannel() {
    std::shared_ptr<Channel> channel;
    {
        std::lock_guard l(m_);
        channel = std::move(channel_);
    }
}

void UserNotification::setResponseHandler(dispatch::QueuePtr queue, ResponseHandler handler) {
    // No queue means the main queue. The poster below captures the queue, which keeps it alive
    // until the answer has been posted.
    if (!queue) queue = dispatch::Queue::main();
    setResponsePoster([queue](std::function<void()> block) { queue->async(std::move(block)); }, std::move(handler));
}

void UserNotification::setResponseHandler(std::shared_ptr<runloop::RunLoop> loop, ResponseHandler handler) {
    if (!loop) loop = runloop::RunLoop::main();
    // The block is queued for the default mode, so the handler waits for a pass of the loop in
    // that mode.
    setResponsePoster([loop](std::function<void()> block) { loop->performBlock({runloop::kDefaultMode}, std::move(block)); },
                      std::move(handler));
}

// Both public setters end here. A handler set before the answer replaces the previous one; one set
// after a cancel or a delivery is ignored. If the answer is already stored, it is posted from this
// call.
void UserNotification::setResponsePoster(Poster poster, ResponseHandler handler) {
    std::unique_lock l(m_);
    if (cancelled_ || responseDelivered_) return;
    responsePoster_ = std::move(poster);
    responseHandler_ = std::move(handler);
    dispatchResponseLocked(l);
}

void UserNotification::responseArrived(int32_t response) {
    {
        std::unique_lock l(m_);
        // The first answer wins. A connection error that follows a real answer therefore cannot
        // overwrite it with a cancel.
        if (cancelled_ || response_) return;
        response_ = response;
        wakeWaitersLocked();
        dispatchResponseLocked(l);
    }
    // Called after the block above has released m_, because closeChannel locks the same
    // non-recursive mutex.
    closeChannel();  // one answer per notice
}

// Posts the handler once an answer and a handler are both present, whichever came first. It enters
// and leaves with the lock held but releases it in between, so callers must not rely on state they
// read earlier.
void UserNotification::dispatchResponseLocked(std::unique_lock<std::mutex>& lock) {
    if (!response_ || !responseHandler_ || responseDelivered_) return;
    // Set before the lock is released, so another thread entering during the gap does not post a
    // second time.
    responseDelivered_ = true;
    auto handler = std::move(responseHandler_);
    auto poster = std::move(responsePoster_);
    const int32_t response = *response_;
    // Needs the notice to be owned by a shared_ptr, as create arranges. The posted block holds it,
    // so the notice lives until the handler has run.
    auto self = shared_from_this();
    lock.unlock();
    poster([self, handler = std::move(handler), response] { handler(self, response); });
    lock.lock();
}

UserNotificationPtr create(double timeoutSeconds, uint32_t flags, const plist::Value& contents, int32_t* error) {
    auto fail = [error](int32_t code) -> UserNotificationPtr {
        if (error) *error = code;
        return nullptr;
    };
    // The finite check comes first because NaN is not below zero and would slip past the
    // comparison. Zero is accepted.
    if (!std::isfinite(timeoutSeconds) || timeoutSeconds < 0 || !validContents(contents)) {
        log::message(log::kNotice, "User notification refused: bad time-out or contents");
        return fail(kResultInvalid);
    }
    // Keeps only the level and option bits; any other bit is dropped silently, not refused.
    uint32_t kept = flags & (kAlertLevelMask | kOptionFlagsMask);
    auto notification = std::make_shared<UserNotification>(s_nextIdentifier.fetch_add(1), timeoutSeconds, kept, contents);

    auto request = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(request, "kRequest", "display");
    qpc::qpc_dictionary_set_uint64(request, "kIdentifier", notification->identifier());
    qpc::qpc_dictionary_set_double(request, "kTimeout", timeoutSeconds);
    qpc::qpc_dictionary_set_int64(request, "kAlertLevel", notification->alertLevel());
    qpc::qpc_dictionary_set_uint64(request, "kFlags", notification->optionFlags());
    qpc::qpc_dictionary_set_value(request, "kContents", qpc::fromPlist(contents));
    // The shell answers on the connection of the display request, which stays open until then.
    std::weak_ptr<UserNotification> weak = notification;
    const uint64_t identifier = notification->identifier();
    qpc::qpc_connection_t channel;
    // The block captures a weak pointer because the notice owns the channel that owns the
    // connection; a strong one would keep both alive in a circle. The identifier is copied so that
    // messages can be filtered without the notice.
    int32_t result = deliver(request, [weak, identifier](qpc::qpc_object_t message) {
        // The shell went away before the wearer answered: no answer will come.
        std::optional<int32_t> response = message == QPC_ERROR_CONNECTION_INVALID ||
                                                  message == QPC_ERROR_CONNECTION_INTERRUPTED
                                              ? std::optional<int32_t>(kAlertCancelResponse)
                                              : responseIn(message, identifier);
        if (!response) return;
        if (auto n = weak.lock()) n->responseArrived(*response);
    }, &channel);

    // Recorded for every outcome of the request, with its result. Calls refused for a bad time-out
    // or bad contents have returned before this point.
    record({notification->identifier(), timeoutSeconds, notification->alertLevel(), notification->optionFlags(),
            contents, result, false});
    switch (result) {
        case kResultSuccess:
            {
                auto held = std::make_shared<UserNotification::Channel>();
                held->connection = std::move(channel);
                notification->attachChannel(std::move(held));
            }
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
    // The returned notice is dropped at once, which closes its channel. The caller learns whether
    // the shell took the notice, but not what the wearer answered.
    create(timeoutSeconds, flags, contents.freeze(), &result);
    return result;
}

int32_t update(const UserNotificationPtr& notification, const plist::Value& contents) {
    // A notice that was cancelled or answered is no longer on show, so nothing is sent for it.
    if (!notification || notification->isCancelled() || notification->response()) return kResultInvalid;
    if (!validContents(contents)) {
        log::message(log::kNotice, "User notification update refused: bad contents");
        return kResultInvalid;
    }
    auto request = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(request, "kRequest", "update");
    qpc::qpc_dictionary_set_uint64(request, "kIdentifier", notification->identifier());
    qpc::qpc_dictionary_set_value(request, "kContents", qpc::fromPlist(contents));
    const int32_t result = deliver(request);
    // The stored contents change only once the shell has accepted them, so contents() keeps the
    // last accepted version after a failure.
    if (result == kResultSuccess) notification->setContents(contents);
    else logUnshown("notification service did not take the update", contents);
    record({notification->identifier(), notification->timeout(), notification->alertLevel(),
            notification->optionFlags(), contents, result, false});
    return result;
}

int32_t receiveResponse(const UserNotificationPtr& notification, double timeoutSeconds, uint32_t* responseFlags) {
    if (!notification || !std::isfinite(timeoutSeconds) || timeoutSeconds < 0) return kResultInvalid;
    // Must be called with m_ held. A cancel takes precedence over a stored answer, and
    // responseFlags may be null.
    auto answer = [&]() -> bool {
        if (notification->cancelled_) {
            if (responseFlags) *responseFlags = kAlertCancelResponse;
            return true;
        }
        if (notification->response_) {
            if (responseFlags) *responseFlags = uint32_t(*notification->response_);
            return true;
        }
        return false;
    };
    auto waiter = std::make_shared<dispatch::Semaphore>(0);
    {
        // The check and the registration share one lock. If they were split, an answer landing
        // between them would find no waiter to signal, and an unlimited wait would hang.
        std::lock_guard l(notification->m_);
        if (answer()) return kResultSuccess;
        notification->waiters_.push_back(waiter);
    }
    // Zero waits without limit; 30 waits for thirty seconds.
    const time::Duration timeout =
        timeoutSeconds == 0 ? dispatch::kForever
                            : std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(timeoutSeconds));
    waiter->wait(timeout);
    std::lock_guard l(notification->m_);
    // Removes the waiter after a time-out. After a wake it finds nothing, since the list was
    // already emptied.
    std::erase(notification->waiters_, waiter);
    // State is read again instead of trusting the wait's result, so an answer that lands just as
    // the time runs out still counts. On a time-out responseFlags is left untouched.
    return answer() ? kResultSuccess : kResultTimedOut;
}

int32_t cancel(const UserNotificationPtr& notification) {
    if (!notification) return kResultInvalid;
    // A second cancel succeeds without sending anything. The first has also closed the notice's
    // own channel, which is why the message below goes over a new connection.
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
    // The result is recorded as success even when no connection could be made; the final true sets
    // a cancel apart from displays and updates.
    record({notification->identifier(), notification->timeout(), notification->alertLevel(),
            notification->optionFlags(), notification->contents(), kResultSuccess, true});
    return kResultSuccess;
}

namespace testing {

void startRecording() {
    auto& r = recorder();
    std::lock_guard l(r.m);
    r.on = true;
    // Each start begins with an empty list, so notices of an earlier recording do not leak into
    // the next.
    r.notices.clear();
}

void stopRecording() {
    auto& r = recorder();
    std::lock_guard l(r.m);
    // The notices collected so far stay readable after the stop.
    r.on = false;
}

std::vector<RecordedNotice> recordedNotices() {
    auto& r = recorder();
    std::lock_guard l(r.m);
    return r.notices;
}

}  // namespace testing
}  // namespace kestros::usernotif
