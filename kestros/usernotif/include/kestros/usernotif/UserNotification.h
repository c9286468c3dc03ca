#pragma once

// User-notification client: simple alerts (a header, a message, one button) that a program asks
// the shell to put on the screen. Each notice travels as one QPC message to the named service
// kServiceName; the shell acknowledges it with a result. Without a server the notice goes to the
// system log at notice level and the call answers kResultNoService, so callers never wait on a
// missing shell.
//
// Wire form (for the serving side):
//   request  {"kRequest": "display", "kIdentifier": uint64, "kTimeout": double seconds (0 none),
//             "kAlertLevel": int64 0-3, "kFlags": uint64 option flags, "kContents": dictionary}
//            {"kRequest": "update", "kIdentifier": uint64, "kContents": dictionary}
//            {"kRequest": "cancel", "kIdentifier": uint64}            (no reply expected)
//   reply    {"kResult": int64}                                       (0: the notice is shown)
//   answer   {"kRequest": "response", "kIdentifier": uint64, "kResponse": int64}, sent by the
//            serving side on the connection of the display request once the wearer answered
//            (or the notice timed out); the client keeps that connection open until then.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/plist/Value.h"
#include "kestros/time/Clock.h"

namespace kestros::runloop {
class RunLoop;
}

namespace kestros::usernotif {

inline constexpr const char* kServiceName = "com.quillon.usernotification";

// Keys of a notification's contents dictionary.
inline constexpr const char* kAlertHeaderKey = "AlertHeader";
inline constexpr const char* kAlertMessageKey = "AlertMessage";
inline constexpr const char* kDefaultButtonTitleKey = "DefaultButtonTitle";
inline constexpr const char* kAlternateButtonTitleKey = "AlternateButtonTitle";
// A boolean: true puts the notice above everything else on the screen, other notices included.
inline constexpr const char* kAlertTopMostKey = "AlertTopMost";

// Keys that only the shell reads. Booleans: whether locking the device takes the notice down, and
// whether unlocking leaves it up.
inline constexpr const char* LDUserNotificationDismissOnLock = "LDUserNotificationDismissOnLock";
inline constexpr const char* LDUserNotificationDontDismissOnUnlock = "LDUserNotificationDontDismissOnUnlock";
// An integer: the system sound played when the notice appears (none without the key).
inline constexpr const char* LDUserNotificationSystemSoundIDKey = "LDUserNotificationSystemSoundIDKey";
// Strings shown on the lock screen in place of the header and message.
inline constexpr const char* LDUserNotificationLockScreenAlertHeaderKey = "LDUserNotificationLockScreenAlertHeaderKey";
inline constexpr const char* LDUserNotificationLockScreenAlertMessageKey = "LDUserNotificationLockScreenAlertMessageKey";
// A string naming the shell extension that draws the notice, and data (a keyed archive of a list)
// with the items handed to it.
inline constexpr const char* LDUserNotificationExtensionIdentifierKey = "LDUserNotificationExtensionIdentifierKey";
inline constexpr const char* LDUserNotificationExtensionItemsKey = "LDUserNotificationExtensionItemsKey";

// Alert levels, in the low two bits of the flags.
inline constexpr uint32_t kStopAlertLevel = 0;
inline constexpr uint32_t kNoteAlertLevel = 1;
inline constexpr uint32_t kCautionAlertLevel = 2;
inline constexpr uint32_t kPlainAlertLevel = 3;
inline constexpr uint32_t kAlertLevelMask = 3;
// Option flags.
inline constexpr uint32_t kNoDefaultIconFlag = 1u << 4;
inline constexpr uint32_t kNoSoundFlag = 1u << 5;
inline constexpr uint32_t kNoTranslationFlag = 1u << 6;
inline constexpr uint32_t kOptionFlagsMask = kNoDefaultIconFlag | kNoSoundFlag | kNoTranslationFlag;

// Results.
inline constexpr int32_t kResultSuccess = 0;
inline constexpr int32_t kResultFailure = -1;    // the service refused or went away
inline constexpr int32_t kResultNoService = -2;  // nobody serves kServiceName
inline constexpr int32_t kResultTimedOut = -3;   // the service did not acknowledge in time
inline constexpr int32_t kResultInvalid = -4;    // bad time-out or contents

// Responses: the wearer's answer to a notice or an alert.
inline constexpr int32_t kAlertDefaultResponse = 0;
inline constexpr int32_t kAlertAlternateResponse = 1;
inline constexpr int32_t kAlertOtherResponse = 2;
// No answer (no service, the service went away, or the time-out passed): never the alternate.
inline constexpr int32_t kAlertCancelResponse = 3;

// Limits on what one notice may carry; a notice beyond them is refused with kResultInvalid.
inline constexpr size_t kMaxContentsEntries = 16;
inline constexpr size_t kMaxContentsBytes = 16 * 1024;
// How long the client waits for the shell's acknowledgement (process clock).
inline constexpr time::Duration kAcknowledgeTimeout = std::chrono::seconds(5);

class UserNotification;
using UserNotificationPtr = std::shared_ptr<UserNotification>;

// A notice that was shown. Thread-safe.
// The wearer's answer to a notice, once.
using ResponseHandler = std::function<void(const UserNotificationPtr& notification, int32_t response)>;

class UserNotification : public std::enable_shared_from_this<UserNotification> {
public:
    UserNotification(uint64_t identifier, double timeoutSeconds, uint32_t flags, plist::Value contents);
    ~UserNotification();

    uint64_t identifier() const { return identifier_; }
    double timeout() const { return timeout_; }
    uint32_t alertLevel() const { return flags_ & kAlertLevelMask; }
    uint32_t optionFlags() const { return flags_ & kOptionFlagsMask; }
    // What the notice shows now (an update replaces it).
    plist::Value contents() const;
    bool isCancelled() const;
    // The answer, once it came.
    std::optional<int32_t> response() const;

    // The handler gets the answer on the queue (null: the main queue); an answer that came before
    // is handed over at once. A second call replaces a handler that has not run yet.
    void setResponseHandler(dispatch::QueuePtr queue, ResponseHandler handler);
    // The same on a run loop's thread, on its next pass in the default mode.
    void setResponseHandler(std::shared_ptr<runloop::RunLoop> loop, ResponseHandler handler);

    // Internal: the connection the answer comes on, and its arrival.
    struct Channel;
    void attachChannel(std::shared_ptr<Channel> channel);
    void responseArrived(int32_t response);

private:
    friend int32_t cancel(const UserNotificationPtr& notification);
    friend int32_t update(const UserNotificationPtr& notification, const plist::Value& contents);
    friend int32_t receiveResponse(const UserNotificationPtr& notification, double timeoutSeconds,
                                   uint32_t* responseFlags);
    bool markCancelled();  // true the first time
    void wakeWaitersLocked();
    void setContents(plist::Value contents);
    void dispatchResponseLocked(std::unique_lock<std::mutex>& lock);
    using Poster = std::function<void(std::function<void()>)>;
    void setResponsePoster(Poster poster, ResponseHandler handler);
    void closeChannel();

    const uint64_t identifier_;
    const double timeout_;
    const uint32_t flags_;
    mutable std::mutex m_;
    plist::Value contents_;
    bool cancelled_ = false;
    std::optional<int32_t> response_;
    bool responseDelivered_ = false;
    Poster responsePoster_;
    ResponseHandler responseHandler_;
    std::shared_ptr<Channel> channel_;
    // One per blocking waiter, signalled once the notice is answered or taken down.
    std::vector<std::shared_ptr<dispatch::Semaphore>> waiters_;
};

// Shows a notice: time-out in seconds (0: stays until answered), alert level and option flags,
// contents keyed by the k...Key and LDUserNotification... names (strings, except the booleans,
// the sound number and the extension items' data). Answers the shown notice, or nullptr with
// *error (when given) set to the reason.
UserNotificationPtr create(double timeoutSeconds, uint32_t flags, const plist::Value& contents,
                           int32_t* error = nullptr);

// Shows a notice made of the texts that are present (each may be null) and answers the result.
int32_t display(double timeoutSeconds, uint32_t flags, const char* header, const char* message,
                const char* defaultButtonTitle);

// Puts new contents (same rules as create) on a notice that is shown, in place. kResultInvalid for
// a cancelled or answered notice or bad contents; else the shell's result.
int32_t update(const UserNotificationPtr& notification, const plist::Value& contents);

// Waits for the wearer's answer to a shown notice, at most timeoutSeconds (0: without a limit, on
// the process clock). kResultSuccess with *responseFlags set to the answer (only its two low bits
// carry it; a notice taken down by cancel answers kAlertCancelResponse), kResultTimedOut when the
// time ran out, kResultInvalid without a notice. Any thread but the one that must deliver the
// answer may wait; several may wait on one notice.
int32_t receiveResponse(const UserNotificationPtr& notification, double timeoutSeconds, uint32_t* responseFlags);

// Takes a shown notice off the screen. kResultSuccess also when it was cancelled before. A
// response handler that has not run is dropped.
int32_t cancel(const UserNotificationPtr& notification);

}  // namespace kestros::usernotif
