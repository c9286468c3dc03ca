// A bulletin alert's sound and haptic: whether it may play, which bulletin's sound plays, the
// platform sound it is played as, and the note that lets the cover gesture silence it.

#include <typeinfo>

#include "Whirlex/Alerts/WLXAlertSoundPolicy.h"
#include "Whirlex/Alerts/WLXBulletinAlertProvider.h"
#include "Whirlex/Alerts/WLXHapticEventLog.h"
#include "Whirlex/Alerts/WLXUISound.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

using kestros::postrel::PSTBulletinPtr;

namespace {

constexpr uint64_t kCategory = kestros::wlx::WLXLogCategory::kBulletinBoard;

const char* yesNo(bool b) { return b ? "YES" : "NO"; }
// A null bulletin is printed as "(null)", so the log lines below can pass whatever pointer they
// hold.
std::string describe(const PSTBulletinPtr& b) { return b ? kestros::postrel::description(*b) : "(null)"; }

// The sender of the provider's sound notification: the class, not an instance.
const void* providerClass() { return &typeid(WLXBulletinAlertProvider); }

// Picks the WLXUISound initialiser by soundType. Null means there is nothing to play: either the
// bulletin carries no sound, or its type is none of the three handled here.
// playPSTSoundForBulletin then logs and stops.
WLXUISoundPtr uiSoundForBulletin(const kestros::postrel::PSTBulletin& bulletin) {
    if (!bulletin.sound) return nullptr;
    const auto& sound = *bulletin.sound;
    switch (sound.soundType) {
        case 0:
            // Only a system sound is noted in the haptic event log, and that happens as the sound
            // object is built, before the sound controller is given it. Ringtones and tone alerts
            // leave no such record.
            WLXHapticEventLog::sharedInstance()->recordEvent(kWLXBulletinSystemSoundHapticEvent, kestros::time::absoluteTime());
            return WLXUISound::initWithSystemSoundID(sound.systemSoundID, sound.soundBehavior, sound.vibrationPattern);
        case 1:
            return WLXUISound::initWithRingtone(sound.ringtoneName, sound.vibrationPattern, false, {});
        case 2:
            return WLXUISound::initWithToneAlert(sound.alertType, sound.accountIdentifier, sound.toneIdentifier,
                                                 sound.vibrationIdentifier);
        default:
            return nullptr;
    }
}

}  // namespace

// Both the policy for this service name and the item itself must agree. The two answers are
// fetched before they are combined, so the log shows each of them even when the first already says
// no.
bool WLXBulletinAlertProvider::shouldPlaySoundForAlertItem(const WLXBulletinAlertItem& item) const {
    const bool allowed = WLXAlertSoundPolicyManager::sharedInstance()->allowedAudioFeedbackForAlertName(
                             kWLXBulletinAlertServiceName, &item) != 0;
    const bool lightsAndSirens = item.shouldPlayLightsAndSirens();
    WLXLOG(kCategory, 5, "Sound policy allows:{}", yesNo(allowed));
    WLXLOG(kCategory, 5, "Should play lights and sirens: {}", yesNo(lightsAndSirens));
    WLXLOG(kCategory, 5, "Current state indicates alert will play sound: {}", yesNo(allowed && lightsAndSirens));
    return allowed && lightsAndSirens;
}

void WLXBulletinAlertProvider::logPresentationToPowerLog(const WLXBulletinAlertItem& item) {
    // Only what the power log asked for is sent to it.
    if (!kestros::metrics::powerLogShouldLogRegisteredEvent(kWLXBulletinPowerLogClient, kWLXBulletinPowerLogEvent)) return;
    std::vector<kestros::plist::Entry> payload;
    // Without a seed bulletin or a section the event is still sent, with an empty dictionary as
    // its payload.
    if (item.seedBulletin() && !item.sectionID().empty()) payload.push_back({"sectionID", kestros::plist::Value(item.sectionID())});
    kestros::metrics::powerLogRegisteredEvent(kWLXBulletinPowerLogClient, kWLXBulletinPowerLogEvent,
                                              kestros::plist::Value::dictionary(std::move(payload)));
}

// True means that the item was cleared to sound and was handed on, not that something was heard: a
// bulletin without a playable sound still gives true. The power log is told first, so it also
// counts presentations that the policy keeps silent.
bool WLXBulletinAlertProvider::playSoundIfPossibleForAlertItem(const WLXBulletinAlertItemPtr& item,
                                                               const WLXBulletinPresenterPtr& controller) {
    if (!item) return false;
    logPresentationToPowerLog(*item);
    if (!shouldPlaySoundForAlertItem(*item)) return false;
    // A content plug-in that sounds by itself stands in for the bulletin's sound.
    if (controller && controller->playClientFactorySound()) return true;
    PSTBulletinPtr sounding = item->seedBulletin();
    // The seed bulletin's own sound wins. Otherwise the first additional bulletin that has one is
    // used: with a silent seed and additional bulletins silent, A, B, it is A that plays. If none
    // has a sound the seed is passed on and ends in the "no uiSound" log line.
    if (!sounding->sound && item->additionalBulletins()) {
        for (auto& b : *item->additionalBulletins()) {
            if (b->sound) {
                sounding = b;
                break;
            }
        }
    }
    playPSTSoundForBulletin(sounding);
    return true;
}

void WLXBulletinAlertProvider::playPSTSoundForBulletin(const PSTBulletinPtr& bulletin) {
    if (!bulletin) return;
    auto sound = uiSoundForBulletin(*bulletin);
    if (!sound) {
        WLXLOG(kCategory, 5, "Would play but no uiSound for bulletin {}", describe(bulletin));
        return;
    }
    // The notification is posted only past this point, so a bulletin that yielded no sound never
    // announces one.
    WLXSoundController::sharedInstance()->playSound(sound, nullptr);
    kestros::notify::UserInfo info;
    if (!bulletin->sectionID.empty()) {
        std::vector<kestros::plist::Entry> entries;
        entries.reserve(2);
        entries.push_back(
            {kWLXBulletinAlertProviderNotificationBulletinSectionIDKey, kestros::plist::Value(bulletin->sectionID)});
        // The match ID is sent only beside a section ID. A bulletin with an empty section posts no
        // user info at all, even if it has a match ID.
        if (bulletin->publisherMatchID)
            entries.push_back(
                {kWLXBulletinAlertProviderNotificationBulletinPublisherMatchIDKey, kestros::plist::Value(*bulletin->publisherMatchID)});
        info = kestros::plist::Value::dictionary(std::move(entries));
    } else {
        KESTROS_LOG(kestros::log::kNotice, "WLXBulletinAlertProvider nil sectionID in bulletin {}", describe(bulletin));
    }
    kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kWLXBulletinAlertProviderDidPlaySoundAndHapticNotification,
                                                                    providerClass(), std::move(info));
}

// Reads back the keys that playPSTSoundForBulletin posts. A missing key or missing user info only
// changes the log text to "(null)"; the time is stored either way, because
// shouldDNDGestureRecognize depends on it.
void WLXBulletinAlertProvider::bulletinSoundDidPlay(const kestros::notify::Notification& notification) {
    auto read = [&](const char* key) -> std::string {
        if (!notification.userInfo.isDictionary()) return "(null)";
        auto v = notification.userInfo.getString(key);
        return v ? std::string(*v) : std::string("(null)");
    };
    WLXLOG(kCategory, 5, "did play for bulletin with sectionID {} matchID {}",
           read(kWLXBulletinAlertProviderNotificationBulletinSectionIDKey),
           read(kWLXBulletinAlertProviderNotificationBulletinPublisherMatchIDKey));
    lastAlertSoundDate_ = kestros::time::wallSeconds();
}

bool WLXBulletinAlertProvider::shouldDNDGestureRecognize() const {
    // A bulletin sound that played within the last few seconds may still be silenced.
    return lastAlertSoundDate_ && kestros::time::wallSeconds() - *lastAlertSoundDate_ <= kWLXBulletinSoundDNDGestureWindow;
}

}  // namespace whirlex
