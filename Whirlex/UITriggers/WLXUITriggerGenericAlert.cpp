/*
 * Fills the test alert from two counters that all alerts of the process share, so each new alert
 * carries on where the last one stopped. One mutex guards both counters, and a singleton reset
 * sets them back to zero. Registering the trigger comes down to bringing the shared provider into
 * being.
 */
#include "Whirlex/UITriggers/WLXUITriggerGenericAlert.h"

#include <array>
#include <atomic>
#include <mutex>

#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "kestros/base/Singleton.h"
#include "kestros/wlx/WLXSUITriggerRegistration.h"

namespace whirlex {

namespace {

constexpr const char* kLong = "Generic Alert header that is pretty darn large yehawwwwww!";
constexpr const char* kLongMessage = "Generic Alert message that is pretty darn large yehawwwwww!";
constexpr std::array<const char*, 6> kTitles{kLong, "foo", "bar", kLong, "empty", ""};
constexpr std::array<const char*, 6> kMessages{"I am the law!", "bar", kLongMessage, kLongMessage, "", "empty"};

std::mutex gCountersMutex;
int gTextIndex = 0;
int gButtonCount = 0;

void resetCounters() {
    std::lock_guard lock(gCountersMutex);
    gTextIndex = 0;
    gButtonCount = 0;
}

}  // namespace

void WLXUITriggerGenericAlert::configureAlert() {
    static std::once_flag once;
    std::call_once(once, [] { kestros::registerSingletonReset(resetCounters); });
    std::lock_guard lock(gCountersMutex);
    alert()->setTitle(kTitles[size_t(gTextIndex)]);
    alert()->setMessage(kMessages[size_t(gTextIndex)]);
    buttons_.clear();
    if (gButtonCount >= 1) buttons_.emplace_back("Default Button");
    if (gButtonCount >= 2) buttons_.emplace_back("Alternate Button");
    if (gButtonCount >= 3) buttons_.emplace_back("Other Button");
    for (const auto& b : buttons_) alert()->addAction(WLXUIAlertAction::actionWithTitle(b, kButtonStyle, nullptr));
    // The 6 must stay the length of kTitles and kMessages, which are read at the same index. Six
    // texts against four button counts repeat as a pair after 12 alerts: the seventh alert shows
    // text 0 again, but with two buttons.
    gTextIndex = (gTextIndex + 1) % 6;
    gButtonCount = (gButtonCount + 1) % 4;
}

void WLXRegisterGenericAlertTrigger() { WLXGenericAlertProvider::sharedGenericAlertProvider(); }

}  // namespace whirlex
