#include "keyvard/Push/VRLPushMessage.h"

#include <cmath>
#include <cstdlib>
#include <utility>

namespace keyvard {
namespace {

using kestros::plist::Value;

constexpr int kError = 3;
constexpr int kNotice = 5;

std::optional<std::string> text(const Value& dict, const char* key) { return dict.getString(key); }

// A sender's value in a log line, cut short so that a huge message cannot flood the log.
std::string shown(const Value* v) {
    if (!v || v->isNull()) return "(null)";
    std::string d = v->description();
    constexpr size_t kMax = 256;
    if (d.size() > kMax) d.replace(kMax, std::string::npos, "...");
    return d;
}

// "cmd" as the server sends it: a whole number that is not negative. Anything else (text, a
// boolean, a fraction, a negative number) is not a valid command value.
std::optional<uint64_t> commandValue(const Value* v) {
    if (!v || !v->isNumber()) return std::nullopt;
    const double d = v->asDouble();
    if (!std::isfinite(d) || d < 0 || std::floor(d) != d) return std::nullopt;
    return v->asUInt64();
}

VRLPushAlert readAlert(const Value& alert) {
    VRLPushAlert a;
    a.title = text(alert, "title");
    a.body = text(alert, "body");
    a.defaultButtonTitle = text(alert, "defbtn");
    a.alternateButtonTitle = text(alert, "albtn");
    a.secondaryTitle = text(alert, "stitle");
    a.secondaryBody = text(alert, "sbdy");
    // A number stands for a boolean as the push service writes it.
    if (const Value* silent = alert.get("silent")) a.silent = silent->truthValue();
    return a;
}

VRLPushEventDetails readEventDetails(const Value& userInfo) {
    VRLPushEventDetails d;
    auto details = userInfo.getDictionary("akdata");
    if (!details) return d;
    auto number = [&](const char* key) -> std::optional<double> {
        auto v = details->getDouble(key);
        if (v && std::isfinite(*v)) return v;
        // Coordinates sent as text are taken when they read as numbers.
        if (auto s = details->getString(key)) {
            char* end = nullptr;
            const double parsed = std::strtod(s->c_str(), &end);
            if (end && *end == '\0' && !s->empty() && std::isfinite(parsed)) return parsed;
        }
        return std::nullopt;
    };
    auto label = [&](const char* key) -> std::optional<std::string> {
        if (auto s = details->getString(key)) return s;
        if (auto n = details->getInt(key)) return std::to_string(*n);
        return std::nullopt;
    };
    d.latitude = number("lat");
    d.longitude = number("lng");
    d.deviceClass = label("cls");
    d.deviceColor = label("dc");
    d.deviceEnclosureColor = label("dec");
    return d;
}

}  // namespace

VRLPushMessageVerdict VRLCheckIncomingPushMessage(const kestros::net::PushMessage& incoming,
                                                  const VRLPushMessageFacts& facts) {
    VRLPushMessageVerdict verdict;
    auto drop = [&](int level, std::string line) {
        verdict.log.push_back({level, std::move(line)});
        verdict.action = VRLPushMessageVerdict::Action::Drop;
        verdict.message.reset();
        return verdict;
    };
    const Value& info = incoming.userInfo;

    if (incoming.topic != kVRLPushTopic) return drop(kError, "Push message is not for the Tessary topic. Ignoring!");

    const Value* cmd = info.get("cmd");
    auto command = commandValue(cmd);
    if (!command)
        return drop(kError, "Invalid value for key cmd in push message: " + shown(cmd));
    if (*command == 0) return drop(kError, "Push message has invalid command 0. Ignoring!");

    auto txnid = info.getString("txnid");
    if (!txnid || txnid->empty()) return drop(kError, "Push message is missing a transaction ID. Ignoring!");

    VRLPushMessage m;
    m.command = *command;
    m.transactionID = *txnid;
    m.previousTransactionID = info.getString("prevtxnid");
    m.altDSID = info.getString("adsid").value_or("");
    m.userInfo = info;

    if (m.altDSID.empty() || !facts.hasTessaryAccount || !facts.hasTessaryAccount(m.altDSID))
        return drop(kError, "Push message is for an unknown altDSID: " + shown(info.get("adsid")));
    if (m.command != kVRLPushCommandPasswordResetWithoutNimbrel &&
        (!facts.hasNimbrelAccount || !facts.hasNimbrelAccount(m.altDSID)))
        return drop(kError, "Push message is for an altDSID not signed in to Nimbrel: " + shown(info.get("adsid")));
    if ((m.command == kVRLPushCommandPasswordReset || m.command == kVRLPushCommandPasswordResetWithoutNimbrel) &&
        (!facts.isProtectedWithPasscode || !facts.isProtectedWithPasscode()))
        return drop(kNotice, "Current device is not passcode protected. Ignoring!");

    if (m.command == kVRLPushCommandTearDown) {
        verdict.action = VRLPushMessageVerdict::Action::TearDownNotification;
        verdict.message = std::move(m);
        return verdict;
    }

    verdict.log.push_back({kNotice, "Handling push message with command " + std::to_string(m.command) + "."});
    const Value* alert = nullptr;
    if (auto qpn = info.getDictionary("qpn")) {
        if (const Value* a = qpn->get("alert")) m.alertValue = *a;
    }
    if (m.alertValue.isDictionary()) alert = &m.alertValue;
    if (!alert)
        return drop(kError, "alert parameters are not valid: " + shown(&m.alertValue));
    m.alert = readAlert(*alert);
    if (!m.alert->title && !m.alert->body) return drop(kError, "Push message is missing alert info. Ignoring!");
    m.eventDetails = readEventDetails(info);

    verdict.action = VRLPushMessageVerdict::Action::ShowNotification;
    verdict.message = std::move(m);
    return verdict;
}

}  // namespace keyvard
