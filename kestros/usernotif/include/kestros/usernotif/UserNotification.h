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
//            {"kRequest": "cancel", "kIdentifier": uint64}            (no reply expected)
//   reply    {"kResult": int64}                                       (0: the notice is shown)

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "kestros/plist/Value.h"
#include "kestros/time/Clock.h"

namespace kestros::usernotif {

inline constexpr const char* kServiceName = "com.quillon.usernotification";

// Keys of a notification's contents dictionary.
inline constexpr const char* kAlertHeaderKey = "AlertHeader";
inline constexpr const char* kAlertMessageKey = "AlertMessage";
inline constexpr const char* kDefaultButtonTitleKey = "DefaultButtonTitle";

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

// Limits on what one notice may carry; a notice beyond them is refused with kResultInvalid.
inline constexpr size_t kMaxContentsEntries = 16;
inline constexpr size_t kMaxContentsBytes = 16 * 1024;
// How long the client waits for the shell's acknowledgement (process clock).
inline constexpr time::Duration kAcknowledgeTimeout = std::chrono::seconds(5);

class UserNotification;
using UserNotificationPtr = std::shared_ptr<UserNotification>;

// A notice that was shown. Thread-safe.
class UserNotification {
public:
    UserNotification(uint64_t identifier, double timeoutSeconds, uint32_t flags, plist::Value contents);

    uint64_t identifier() const { return identifier_; }
    double timeout() const { return timeout_; }
    uint32_t alertLevel() const { return flags_ & kAlertLevelMask; }
    uint32_t optionFlags() const { return flags_ & kOptionFlagsMask; }
    const plist::Value& contents() const { return contents_; }
    bool isCancelled() const;

private:
    friend int32_t cancel(const UserNotificationPtr& notification);
    bool markCancelled();  // true the first time

    const uint64_t identifier_;
    const double timeout_;
    const uint32_t flags_;
    const plist::Value contents_;
    mutable std::mutex m_;
    bool cancelled_ = false;
};

// Shows a notice: time-out in seconds (0: stays until answered), alert level and option flags,
// contents keyed by the k...Key names (string values). Answers the shown notice, or nullptr with
// *error (when given) set to the reason.
UserNotificationPtr create(double timeoutSeconds, uint32_t flags, const plist::Value& contents,
                           int32_t* error = nullptr);

// Shows a notice made of the texts that are present (each may be null) and answers the result.
int32_t display(double timeoutSeconds, uint32_t flags, const char* header, const char* message,
                const char* defaultButtonTitle);

// Takes a shown notice off the screen. kResultSuccess also when it was cancelled before.
int32_t cancel(const UserNotificationPtr& notification);

}  // namespace kestros::usernotif
