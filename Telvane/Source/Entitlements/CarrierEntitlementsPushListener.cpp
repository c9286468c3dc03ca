#include "Telvane/Source/Entitlements/CarrierEntitlementsPushListener.h"

#include <atomic>
#include <cstdio>
#include <set>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"
#include "Telvane/Source/Entitlements/EntitlementEvents.h"
#include "Telvane/Source/Entitlements/EntitlementSettings.h"
#include "Telvane/Source/Localization/LocalizationHandler.h"
#include "kestros/security/Encoding.h"
#include "kestros/usernotif/Alert.h"
#include "kestros/usernotif/UserNotification.h"

namespace entitlements {

using namespace fku::level;
using kestros::net::PushToken;
using kestros::plist::Value;

namespace {

constexpr const char* kCarrierDomain = "com.quillon.carrier";
// 2001-01-01 00:00:00 GMT: a timestamp that parses to it is refused.
constexpr double kReferenceDate = 978307200.0;

// One registered-location alert on screen at a time, whichever listener asked for it.
std::atomic<bool> gRegLocAlertShown{false};

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool digits(const std::string& s, size_t at, size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// The relay variant reads the copy of the paired phone's bundle that its phone services keep.
std::optional<Value> pushSettings(int context) { return copyPushSettings(context, kCarrierDomain); }

std::optional<std::string> settingsTopic(int context, const char* key) {
    auto s = pushSettings(context);
    if (!s) return std::nullopt;
    auto t = s->getString(key);
    if (t && t->empty()) return std::nullopt;
    return t;
}

std::string base64(const PushToken& t) { return kestros::security::base64Encode(t); }

}  // namespace

namespace {

// The zone names a "z" field reads besides the GMT forms: the short names of the en_US_POSIX
// locale, which are also the named zones of RFC-style dates. Fixed offsets, so a daylight name
// says its own offset and nothing depends on the host's time-zone data.
struct NamedZone {
    const char* name;
    int offsetMinutes;
};
constexpr NamedZone kNamedZones[] = {
    {"Z", 0},       {"EST", -300}, {"EDT", -240},  {"CST", -360},  {"CDT", -300}, {"MST", -420}, {"MDT", -360},
    {"PST", -480},  {"PDT", -420}, {"AKST", -540}, {"AKDT", -480}, {"HST", -600}, {"HDT", -540},
};

// "GMT", "UTC" or "UT", then nothing or a sign with "H", "HH" or "HH:MM".
std::optional<int> gmtZoneOffset(const std::string& zone) {
    size_t prefix = 0;
    for (const char* p : {"GMT", "UTC", "UT"}) {
        const size_t n = std::char_traits<char>::length(p);
        if (zone.compare(0, n, p) == 0) {
            prefix = n;
            break;
        }
    }
    if (prefix == 0) return std::nullopt;
    if (zone.size() == prefix) return 0;
    const char sign = zone[prefix];
    if (sign != '+' && sign != '-') return std::nullopt;
    const std::string rest = zone.substr(prefix + 1);
    int oh = 0, om = 0;
    if (rest.size() == 1 || rest.size() == 2) {
        if (!digits(rest, 0, rest.size(), oh)) return std::nullopt;
    } else if (rest.size() == 5 && rest[2] == ':') {
        if (!digits(rest, 0, 2, oh) || !digits(rest, 3, 2, om)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    return (sign == '+' ? 1 : -1) * (oh * 3600 + om * 60);
}

std::optional<int> zoneOffset(const std::string& zone) {
    for (const auto& z : kNamedZones)
        if (zone == z.name) return z.offsetMinutes * 60;
    return gmtZoneOffset(zone);
}

}  // namespace

std::optional<double> parsePushTimestamp(const std::string& s) {
    int y, mo, d, h, mi, se;
    if (s.size() < 19 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
        s[16] != ':' || !digits(s, 17, 2, se))
        return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
    const auto offset = zoneOffset(s.substr(19));
    if (!offset) return std::nullopt;
    const int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    return static_cast<double>(days * 86400 + h * 3600 + mi * 60 + se - *offset);
}

PushMessageCheck checkPushMessage(const Value& message) {
    PushMessageCheck r;
    auto fail = [&r](const char* why) {
        r.failure = why;
        return r;
    };
    if (!message.isDictionary()) return fail("push message is not a dictionary");
    const Value* update = message.get("entitlement-update");
    if (!update || !update->isDictionary()) return fail("push message has missing entitlements update or invalid type");
    const Value* actions = update->get("trigger-actions");
    if (!actions || !actions->isArray() || actions->size() == 0)
        return fail("Entitlements update has missing trigger actions or invalid type");
    auto stamp = update->getString("timestamp");
    if (!stamp) return fail("Entitlements update has missing timestamp or invalid type");
    auto when = parsePushTimestamp(*stamp);
    if (!when || *when == kReferenceDate) return fail("Timestamp date format is invalid");
    r.timestamp = *when;
    for (size_t i = 0; i < actions->size(); ++i) {
        auto a = actions->getString(i);
        if (!a) {
            r.endedAtInvalidType = true;
            break;
        }
        if (*a == "entitlements-changed" || *a == "service-token-invalidated") r.recheck = true;
        else if (*a == "provisioning-changed") r.provisioning = true;
        else if (*a == "reg-loc-update") r.regLoc = true;
        else if (*a != "prepaid-data-usage-alert") ++r.unrecognized;
    }
    return r;
}

PushVVMTriggers readPushVVMTriggers(const Value& message) {
    static const std::map<std::string, int, std::less<>> kKinds = {
        {"VVM-STATE", 0}, {"VVM-MBOXUPDATE", 1}, {"VVM-GREETINGCHANGED", 2}, {"VVM-SERVERCHANGED", 3}};
    PushVVMTriggers r;
    if (!message.isDictionary()) return r;
    const Value* flag = message.get("requires-entitlements");
    if (flag && flag->isBool()) r.requiresEntitlements = message.getBool("requires-entitlements").value_or(false);
    else if (auto n = message.getInt("requires-entitlements")) r.requiresEntitlements = *n != 0;
    const Value* update = message.get("entitlement-update");
    const Value* actions = update && update->isDictionary() ? update->get("trigger-actions") : nullptr;
    if (!actions || !actions->isArray()) return r;
    for (size_t i = 0; i < actions->size(); ++i) {
        auto a = actions->getString(i);
        if (!a) continue;
        if (auto k = kKinds.find(*a); k != kKinds.end()) r.kinds.insert(k->second);
        else r.unrecognized.push_back(std::move(*a));
    }
    return r;
}

struct PushSubscription {
    std::string topic;
    std::optional<PushToken> token;
    std::optional<PushToken> previousToken;
    bool subscribed = false;
    bool requested = false;
};

class CarrierEntitlementsPushListener::Impl : public push::PushMessageListenerInterface,
                                              public std::enable_shared_from_this<CarrierEntitlementsPushListener::Impl> {
public:
    Impl(std::weak_ptr<CarrierEntitlementsController> controller, std::string tag)
        : controller_(std::move(controller)), tag_(std::move(tag)),
          queue_(kestros::dispatch::Queue::createSerial("CarrierEntitlementsPushListener")) {}

    void start() {
        auto c = controller_.lock();
        cell_ = !c || c->isCellularController();
        std::weak_ptr<Impl> weak = weak_from_this();
        auto& enable = cell_ ? event::entitlements::enable_push_notification_result
                             : event::entitlements::enable_push_notification_result_dv;
        enableResult_ = enable.connect(weak, queue_, [weak](EventCause cause, PushNotificationResult r) {
            if (auto self = weak.lock()) self->handleEnableResult(cause, r);
        });
        post([](Impl& self) { self.reset_sync(); });
    }

    void post(std::function<void(Impl&)> f) {
        queue_->async([self = shared_from_this(), f = std::move(f)] { f(*self); });
    }

    std::string token() {
        std::string out;
        queue_->sync([&] {
            if (mainToken_) out = base64(*mainToken_);
        });
        return out;
    }

    void shutdown() {
        enableResult_.disconnect();
        post([](Impl& self) {
            if (self.topicUses_.empty()) return;
            auto push = push::PushController::instance();
            for (const auto& [topic, uses] : self.topicUses_) push->unregisterListener(topic, self.weak_from_this());
            self.topicUses_.clear();
        });
    }

    // From the push controller's queue: copied onto the listener's own.
    void handleIncomingMessage(const std::string& topic, const Value& message) override {
        post([topic, message](Impl& self) { self.handleMessage_sync(topic, message); });
    }
    void handleTokenUpdate(const PushToken& token, const std::string& topic) override {
        post([token, topic](Impl& self) { self.handleToken_sync(token, topic); });
    }

    void reset_sync() {
        log().log(kInfo, "Reset Push Listener");
        auto c = controller_.lock();
        std::optional<std::string> topic = c ? settingsTopic(context(), "Topic") : std::nullopt;
        if (topic != mainTopic_) {
            if (mainTopic_) {
                releaseTopic(*mainTopic_);
                mainTopic_.reset();
                mainToken_.reset();
            }
            if (c && topic) {
                setEnvironment();
                mainTopic_ = topic;
                retainTopic(*topic);
            }
        }
        std::vector<int> gone;
        for (auto& [type, record] : subscriptions_) {
            auto t = topicForEntitlement(type);
            if (t != record.topic) {
                log().log(kInfo, "unsubscribing {} ({})", toString(static_cast<_EntitlementType>(type)), record.topic);
                releaseTopic(record.topic);
                gone.push_back(type);
            } else {
                record.subscribed = false;
                record.requested = false;
            }
        }
        for (int type : gone) subscriptions_.erase(type);
    }

    void subscribe_sync(int type) {
        const char* name = toString(static_cast<_EntitlementType>(type));
        log().log(kInfo, "subscribeForPushNotificationIfNeeded {}", name);
        if (auto it = subscriptions_.find(type); it != subscriptions_.end()) {
            if (it->second.token && !it->second.subscribed && !it->second.requested) sendRequests();
            return;
        }
        auto topic = topicForEntitlement(type);
        if (!topic) {
            log().log(kFault, "No topic to subscribe for push notification '{}'", name);
            return;
        }
        if (!controller_.lock()) return;
        log().log(kInfo, "subscribing {} ({})", name, *topic);
        PushSubscription record;
        record.topic = *topic;
        // A topic already held (the main topic, or another type's) gets no second token from the
        // push service: the record starts from the token that topic has.
        if (auto known = tokens_.find(*topic); known != tokens_.end()) record.token = known->second;
        const bool hasToken = record.token.has_value();
        subscriptions_.emplace(type, std::move(record));
        setEnvironment();
        retainTopic(*topic);
        if (hasToken) sendRequests();
    }

private:
    fku::StaticLogger log() const { return makeStaticLogger(tag_); }
    int context() const { return cell_ ? kDriverContextCell : kDriverContextDrumvel; }

    std::optional<std::string> topicForEntitlement(int type) const {
        if (!controller_.lock()) return std::nullopt;
        if (type == kEntitlementTypeVVM) return settingsTopic(context(), "VVMTopic");
        if (type == kEntitlementTypeVoWiFi) return settingsTopic(context(), "VoWiFiTopic");
        return std::nullopt;
    }

    void setEnvironment() {
        auto s = pushSettings(context());
        const Value* v = s ? s->get("UseDevelopmentEnvironment") : nullptr;
        push::PushController::instance()->useDevelopmentEnvironment(s && s->getBool("UseDevelopmentEnvironment").value_or(false) && v->isBool());
    }

    // One registration per topic however many of the main topic and the records share it, so
    // each message arrives once.
    void retainTopic(const std::string& topic) {
        if (topicUses_[topic]++ == 0) push::PushController::instance()->registerListener(topic, weak_from_this());
    }
    void releaseTopic(const std::string& topic) {
        auto it = topicUses_.find(topic);
        if (it == topicUses_.end()) return;
        if (--it->second > 0) return;
        topicUses_.erase(it);
        tokens_.erase(topic);
        push::PushController::instance()->unregisterListener(topic, weak_from_this());
    }

    void handleToken_sync(const PushToken& token, const std::string& topic) {
        log().log(kInfo, "Received token update");
        if (token.empty() || topic.empty()) {
            log().log(kFault, "handleTokenUpdate with invalid params {}", topic);
            return;
        }
        if (!topicUses_.count(topic)) return;
        tokens_[topic] = token;
        if (mainTopic_ && topic == *mainTopic_ && mainToken_ != token) {
            mainToken_ = token;
            sendPushToken();
        }
        // The same token also serves every record on that topic.
        bool changed = false;
        for (auto& [type, record] : subscriptions_) {
            if (record.topic != topic || record.token == token) continue;
            if (!record.previousToken) record.previousToken = record.token;
            record.token = token;
            changed = true;
        }
        if (changed) sendRequests();
    }

    void sendPushToken() {
        if (!mainToken_) return;
        if (auto c = controller_.lock()) c->updatePushToken(base64(*mainToken_));
    }

    void sendRequests() {
        std::vector<PushNotificationEntry> requests;
        for (auto& [type, record] : subscriptions_) {
            if (!record.token || record.requested) continue;
            if (record.subscribed && !record.previousToken) continue;
            PushNotificationEntry e;
            e.type = type;
            if (record.previousToken && !record.previousToken->empty()) e.oldToken = base64(*record.previousToken);
            e.token = base64(*record.token);
            requests.push_back(std::move(e));
            record.requested = true;
        }
        if (requests.empty()) {
            log().log(kInfo, "No push notifications to ask for");
            return;
        }
        if (auto c = controller_.lock()) {
            log().log(kInfo, "Enable push notification requested for {} type(s)", requests.size());
            c->enablePushNotification(std::move(requests));
        }
        else log().log(kInfo, "Controller is not present to send push notification request");
    }

    void handleEnableResult(EventCause cause, const PushNotificationResult& result) {
        if (cause == AttemptFailed || !result.results) return;
        for (const auto& [type, status] : *result.results) {
            auto it = subscriptions_.find(type);
            if (it == subscriptions_.end()) continue;
            auto& record = it->second;
            record.requested = false;
            const char* name = toString(static_cast<_EntitlementType>(type));
            if (status == Allowed) {
                record.subscribed = true;
                record.previousToken.reset();
                log().log(kInfo, "Subscribed on Push Notification '{}'", name);
                continue;
            }
            if (status == Forbidden) log().log(kInfo, "Push notification '{}' not allowed", name);
            else log().log(kFault, "Invalid EnablePushNotification result code: {}", toString(status));
            // The topic goes with the record, so a later subscription registers it only once.
            const std::string topic = record.topic;
            subscriptions_.erase(it);
            releaseTopic(topic);
        }
    }

    bool accepts(const std::string& topic) const {
        if (mainTopic_ && topic == *mainTopic_) return true;
        for (const auto& [type, record] : subscriptions_)
            if (record.subscribed && record.topic == topic) return true;
        return false;
    }

    void handleMessage_sync(const std::string& topic, const Value& message) {
        if (!accepts(topic)) {
            log().log(kInfo, "Ignoring push message due to topic mismatch");
            return;
        }
        log().log(kInfo, "Got push message");
        const PushMessageCheck check = checkPushMessage(message);
        if (check.failure) {
            log().log(kInfo, "{}", check.failure);
            log().log(kInfo, "Unexpected Push Message Format");
            return;
        }
        for (size_t i = 0; i < check.unrecognized; ++i) log().log(kInfo, "One of the update trigger actions is not recognized.");
        if (check.endedAtInvalidType) log().log(kInfo, "One of the update trigger actions has an invalid type");
        log().log(kInfo, "Push message format is valid");

        auto c = controller_.lock();
        if (c && topic == topicForEntitlement(kEntitlementTypeVVM)) handleVVMTriggers(*c, message, check.timestamp);
        if ((check.recheck || check.provisioning) && c) {
            log().log(kInfo, "Triggering entitlements check");
            c->checkEntitlementsForPush(cell_ ? getSupportedEntitlementsMask(context(), kCarrierDomain) : EntitlementMask{});
        }
        if (check.regLoc) {
            log().log(kInfo, "Emergency address updated");
            showRegLocUpdatePopup();
        }
        if ((check.regLoc || check.provisioning) && c) {
            if (cell_) event::entitlements::registered_location_status_changed.fire();
            else event::entitlements::registered_location_status_changed_dv.fire();
        }
    }

    void showRegLocUpdatePopup() {
        if (gRegLocAlertShown.exchange(true)) return;
        auto text = [](const char* key, const char* fallback) {
            auto localization = LocalizationHandler::instance();
            auto s = localization ? localization->copyLocalizedString(std::string("AlertDialog"), key, std::string(fallback))
                                  : std::nullopt;
            return s.value_or(fallback);
        };
        // The answer is the user's dismissal; no answer at all (no shell, or it went away) means
        // the alert could not be shown.
        std::weak_ptr<Impl> weak = shared_from_this();
        kestros::usernotif::displayAlertAsync(
            0, kestros::usernotif::kPlainAlertLevel, text("WIFI_CALLING", "Wi-Fi Calling"),
            text("EMERGENCY_ADDRESS_UPDATED", "Emergency Address Updated"), text("OK", "OK"), std::string(), queue_,
            [weak](int32_t response) {
                gRegLocAlertShown = false;
                if (response != kestros::usernotif::kAlertCancelResponse) return;
                if (auto self = weak.lock()) self->log().log(kInfo, "Could not create showRegLocUpdatePopup notification (1)");
            });
    }

    void handleVVMTriggers(CarrierEntitlementsController& c, const Value& message, double when) {
        const PushVVMTriggers triggers = readPushVVMTriggers(message);
        for (const auto& a : triggers.unrecognized) log().log(kWarning, "Unrecognized VVM trigger: {}", a);
        const std::string seconds = std::to_string(static_cast<int64_t>(when));
        std::map<int, std::string> kinds;
        for (int k : triggers.kinds) kinds[k] = seconds;
        c.handleVisualVoicemailNotifications(std::move(kinds), triggers.requiresEntitlements ? "true" : "false");
    }

    std::weak_ptr<CarrierEntitlementsController> controller_;
    std::string tag_;
    kestros::dispatch::QueuePtr queue_;
    bool cell_ = true;
    boost::signals2::scoped_connection enableResult_;
    std::optional<std::string> mainTopic_;
    std::optional<PushToken> mainToken_;
    std::map<int, PushSubscription> subscriptions_;
    std::map<std::string, int> topicUses_;       // topic -> holders among the main topic and records
    std::map<std::string, PushToken> tokens_;    // latest token per held topic
};

CarrierEntitlementsPushListener::CarrierEntitlementsPushListener(std::weak_ptr<CarrierEntitlementsController> controller,
                                                                 const std::string& logPrefix)
    : impl_(std::make_shared<Impl>(std::move(controller), logPrefix + "psh")) {
    impl_->start();
}

void CarrierEntitlementsPushListener::resetAlertForTests() { gRegLocAlertShown = false; }

CarrierEntitlementsPushListener::~CarrierEntitlementsPushListener() { impl_->shutdown(); }

void CarrierEntitlementsPushListener::reset() {
    impl_->post([](Impl& self) { self.reset_sync(); });
}

std::string CarrierEntitlementsPushListener::currentPushToken() const { return impl_->token(); }

void CarrierEntitlementsPushListener::subscribeForPushNotificationIfNeeded(int type) {
    impl_->post([type](Impl& self) { self.subscribe_sync(type); });
}

}  // namespace entitlements
