#pragma once

// A message of the identity push topic, read once where it arrives, and the checks that decide
// whether the daemon acts on it. The checks run in a fixed order; the first that fails drops the
// message after its log line.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestros/net/PushConnection.h"
#include "kestros/plist/Value.h"

namespace keyvard {

inline constexpr const char* kVRLPushTopic = "com.quillon.tessaryauth";

// Commands the identity server sends.
enum VRLPushCommand : uint64_t {
    kVRLPushCommandLoginCode = 100,
    kVRLPushCommandTrustedDevices = 200,
    kVRLPushCommandPasswordReset = 300,
    kVRLPushCommandPasswordResetWithoutNimbrel = 310,
    kVRLPushCommandTearDown = 400,
    kVRLPushCommandTrustedDevicesAgain = 500,
    kVRLPushCommandRepairAccount = 800,
};

// "qpn"."alert": what the notification shows.
struct VRLPushAlert {
    std::optional<std::string> title;                 // "title"
    std::optional<std::string> body;                  // "body", may hold "%loc%"
    std::optional<std::string> defaultButtonTitle;    // "defbtn"
    std::optional<std::string> alternateButtonTitle;  // "albtn"
    std::optional<std::string> secondaryTitle;        // "stitle", the login-code notification's title
    std::optional<std::string> secondaryBody;         // "sbdy", its text
    bool silent = false;                              // "silent"
};

// "akdata": where and on what the sign-in happens.
struct VRLPushEventDetails {
    std::optional<double> latitude;   // "lat"
    std::optional<double> longitude;  // "lng"
    std::optional<std::string> deviceClass;           // "cls"
    std::optional<std::string> deviceColor;           // "dc"
    std::optional<std::string> deviceEnclosureColor;  // "dec"
};

struct VRLPushMessage {
    uint64_t command = 0;
    std::string transactionID;                         // "txnid"
    std::optional<std::string> previousTransactionID;  // "prevtxnid"
    std::string altDSID;                               // "adsid"; empty when absent
    std::optional<VRLPushAlert> alert;                 // none when "qpn"."alert" is not a dictionary
    kestros::plist::Value alertValue;                          // "qpn"."alert" as sent, for the log of a bad one
    VRLPushEventDetails eventDetails;
    kestros::plist::Value userInfo;  // the message as delivered
};

// What the checks need to know about the device and its accounts.
struct VRLPushMessageFacts {
    std::function<bool(const std::string& altDSID)> hasTessaryAccount;
    std::function<bool(const std::string& altDSID)> hasNimbrelAccount;
    std::function<bool()> isProtectedWithPasscode;
};

struct VRLPushLogLine {
    int level;
    std::string text;
};

struct VRLPushMessageVerdict {
    enum class Action { Drop, TearDownNotification, ShowNotification };
    Action action = Action::Drop;
    // What the checks log, in order (a drop ends with its reason).
    std::vector<VRLPushLogLine> log;
    // Set unless the message was dropped.
    std::optional<VRLPushMessage> message;
};

// Runs the checks of an incoming message, in order: topic, "cmd" a number and not 0, "txnid",
// a Tessary account for "adsid", a Nimbrel account (but for 310), a passcode for 300 and 310,
// then 400 tears down, else the alert must be a dictionary with a title or a body.
VRLPushMessageVerdict VRLCheckIncomingPushMessage(const kestros::net::PushMessage& message,
                                                  const VRLPushMessageFacts& facts);

}  // namespace keyvard
