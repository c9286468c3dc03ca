/*
 * Reports each time the backlight goes on or off to the power log, a structured metrics record and
 * scalar counters, and works out how long the screen stayed on. didCreate subscribes to the
 * backlight and to the notification for bulletin sounds. A sound heard while the screen is dark is
 * remembered and attached to the next on event, which then clears it. The on event also stores its
 * time and reason, and the off event turns these into a duration.
 */
#include "Whirlex/Backlight/WLXBacklightLogManager.h"

#include <map>

#include "kestros/metrics/Metrics.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using namespace kestros;
using plist::Value;

namespace {

constexpr uint64_t kCategory = wlx::WLXLogCategory::kBacklight;
constexpr const char* kSoundNotification = "WLXBulletinAlertProviderDidPlaySoundAndHapticNotification";

std::shared_ptr<metrics::MetricsConnection> structuredLog() {
    // Created on first use and deliberately never deleted, so it stays usable while other statics
    // are being destroyed at exit.
    static auto* connection = new std::shared_ptr<metrics::MetricsConnection>(metrics::MetricsConnection::create("com.quillon.whirlex"));
    return *connection;
}

}  // namespace

int64_t WLXBacklightLogSectionNumber(const std::string& sectionIdentifier) {
    static const auto* numbers = new std::map<std::string, int64_t>{
        {"com.quillon.reminders", 10},      {"com.quillon.Chatrel", 20},      {"com.quillon.PeltoCalendar", 30},
        {"com.quillon.PeltoMail", 40},      {"com.quillon.PeltoCardrel", 50}, {"com.quillon.PeltoCardrel.Fjordel", 51},
        {"com.quillon.PeltoPhone", 60},
    };
    auto it = numbers->find(sectionIdentifier);
    // The match is exact and case-sensitive; every identifier outside the table shares the number
    // 1000.
    return it == numbers->end() ? 1000 : it->second;
}

std::string WLXBacklightLogDurationBucketKey(double d) {
    // The limits must stay in ascending order, because the first one that is not below the
    // duration wins. Limits are inclusive: 2.0 gives "2sec", 2.1 gives "5sec", and 3600.5 passes
    // them all and gets the "60*60+sec" key.
    static const std::pair<double, const char*> buckets[] = {
        {1, "1sec"},          {2, "2sec"},          {5, "5sec"},           {10, "10sec"},         {15, "15sec"},
        {30, "30sec"},        {60, "60sec"},        {120, "60*2sec"},      {180, "60*3sec"},      {240, "60*4sec"},
        {300, "60*5sec"},     {600, "60*10sec"},    {1200, "60*20sec"},    {1800, "60*30sec"},    {3600, "60*60sec"},
    };
    for (auto& [limit, name] : buckets)
        if (d <= limit) return std::string("com.quillon.power.screenOnDuration.") + name;
    return "com.quillon.power.screenOnDuration.60*60+sec";
}

void WLXBacklightLogManager::didCreate() {
    auto backlight = HDRSHLBacklight::sharedInstance();
    // shared_from_this needs a shared_ptr that already owns the object, so this setup cannot run
    // from the constructor.
    backlight->addObserver(std::static_pointer_cast<HDRSHLBacklightObserver>(shared_from_this()));
    // The block holds a weak pointer, so the subscription does not keep the manager alive and its
    // destructor, which unsubscribes, can still run.
    std::weak_ptr<WLXBacklightLogManager> weak = weak_from_this();
    soundObserver_ = notify::NotificationCenter::defaultCenter().addObserver(
        kSoundNotification, nullptr, [weak](const notify::Notification& n) {
            if (auto self = weak.lock()) self->noteBulletinDidPlaySound(n);
        });
    // If the screen is already on there was no on event to record, so one is assumed as of now.
    // The first off event then has a duration, counted from this moment.
    if (backlight->screenOn()) {
        lastBacklightOnReason_ = HDRSHLBacklight::kReasonStartUpScreenOn;
        lastBacklightOnTime_ = time::absoluteTime();
    }
}

WLXBacklightLogManager::~WLXBacklightLogManager() { notify::NotificationCenter::defaultCenter().removeObserver(soundObserver_); }

void WLXBacklightLogManager::backlightDidTurnOnForReason(HDRSHLBacklight&, bool didTurnOn, uint32_t reason) {
    if (didTurnOn) logBacklightOnForReason(reason);
    else logBacklightOffForReason(reason);
}

void WLXBacklightLogManager::noteBulletinDidPlaySound(const notify::Notification& n) {
    auto backlight = HDRSHLBacklight::activeInstance();
    // A sound played while the screen is on is ignored. With no active backlight instance the
    // screen counts as dark and the sound is kept. A later sound replaces an earlier one that is
    // still waiting.
    if (backlight && backlight->screenOn()) return;
    logBulletin_ = true;
    lastBulletinTime_ = time::absoluteTime();
    lastBulletinSectionID_ = n.userInfo.getString(kWLXBulletinAlertProviderNotificationBulletinSectionIDKey);
}

void WLXBacklightLogManager::logBacklightOnForReason(uint32_t reason) {
    auto backlight = HDRSHLBacklight::activeInstance();
    const bool blanked = backlight && backlight->screenBlanked();
    const double now = time::absoluteTime();
    WLXLOG(kCategory, 5, "ON for reason:{}({}){}", HDRSHLBacklightChangedReasonName(reason), reason,
           blanked ? " <blanked>" : "");
    // These entries go into both the power log event and the structured record. A sound at 100.0
    // from com.quillon.reminders and a screen lit at 102.5 give secondsSinceLastBulletin 2.5 and
    // bulletinSectionID 10. Without a section identifier only the seconds are sent.
    std::vector<plist::Entry> extra;
    if (logBulletin_) {
        const double since = now - lastBulletinTime_;
        extra.emplace_back("secondsSinceLastBulletin", Value::real(since));
        if (lastBulletinSectionID_) {
            const int64_t number = WLXBacklightLogSectionNumber(*lastBulletinSectionID_);
            extra.emplace_back("bulletinSectionID", Value(number));
            WLXLOG(kCategory, 5, "Time since last bulletin {:f}, from section: {} ({})", since, *lastBulletinSectionID_,
                   number);
        }
    }
    std::vector<plist::Entry> event{{"event", Value(std::string("on"))}, {"reason", Value(int64_t(reason))}};
    event.insert(event.end(), extra.begin(), extra.end());
    metrics::powerLogEvent("42", "Display-Control", Value::dictionary(event));
    // The two destinations encode the event differently: the power log gets "on" or "off", the
    // structured record gets 2 or 0.
    std::vector<plist::Entry> record{{"event", Value(int64_t(2))}, {"reason", Value(int64_t(reason))}};
    record.insert(record.end(), extra.begin(), extra.end());
    structuredLog()->submit(kWLXBacklightStructuredRecordType,
                            metrics::MetricContainer::withDictionary("backlight", Value::dictionary(record)));
    lastBacklightOnTime_ = now;
    lastBacklightOnReason_ = reason;
    metrics::addValueForScalarKey("com.quillon.power.screenOnCount." + HDRSHLBacklightChangedReasonName(reason), 1);
    // Cleared only after the entries were built, so one sound is tied to one on event. The stored
    // time and section may go stale, but they are read only while this flag is set.
    logBulletin_ = false;
}

void WLXBacklightLogManager::logBacklightOffForReason(uint32_t reason) {
    auto backlight = HDRSHLBacklight::activeInstance();
    const bool blanked = backlight && backlight->screenBlanked();
    WLXLOG(kCategory, 5, "OFF for reason:{}({}){}", HDRSHLBacklightChangedReasonName(reason), reason,
           blanked ? " <blanked>" : "");
    metrics::powerLogEvent("42", "Display-Control",
                           Value::dictionary({{"event", Value(std::string("off"))}, {"reason", Value(int64_t(reason))}}));
    structuredLog()->submit(kWLXBacklightStructuredRecordType,
                            metrics::MetricContainer::withDictionary(
                                "backlight", Value::dictionary({{"event", Value(int64_t(0))}, {"reason", Value(int64_t(reason))}})));
    // The duration is filed under the reason the screen went on, not the reason it went off.
    // Without a recorded on event there is nothing to measure and only the off event is sent.
    if (lastBacklightOnReason_) logBacklightOnDuration(*lastBacklightOnReason_, time::absoluteTime() - lastBacklightOnTime_);
}

void WLXBacklightLogManager::logBacklightOnDuration(uint32_t reason, double seconds) {
    metrics::addValueForScalarKey(WLXBacklightLogDurationBucketKey(seconds), 1);
    metrics::addValueForScalarKey("com.quillon.power.screenOnDuration." + HDRSHLBacklightChangedReasonName(reason),
                                  int64_t(seconds));
}

}  // namespace whirlex
