#include "Whirlex/Backlight/WLXEcoModeManager.h"

#include <cmath>
#include <ctime>

#include "Whirlex/Alerts/WLXEcoModeViewController.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/UITriggers/WLXUIUnpairingUI.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/SystemEvents.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

using namespace kestros;

namespace {
constexpr auto kPowerDownCommitWait = std::chrono::seconds(10);

int32_t systemUtcOffset() { return time::localTime(int64_t(time::wallSeconds())).utcOffsetSeconds; }
bool deviceRotatedUp() { return !wlx::WLXSDeviceOrientation::sharedDeviceOrientation().isInverted(); }
}  // namespace

WLXEcoModeManager::WLXEcoModeManager() : ecoModeClient_(std::make_shared<wlx::WLXSEcoModeClient>()) {
    wlx::WLXSDeviceOrientation::sharedDeviceOrientation();
    WLXPairedDeviceRegistry::sharedInstance();
    auto& centre = notify::NotificationCenter::defaultCenter();
    // The time-zone notice: the toolkit tells a time-zone change among its significant time changes.
    observers_.push_back(centre.addObserver(ui::kSignificantTimeChangeNotification, nullptr, [this](const notify::Notification&) {
        ::tzset();
        ecoModeClient_->setUtcOffset(systemUtcOffset());
    }));
    observers_.push_back(centre.addObserver(ui::kCurrentLocaleDidChangeNotification, nullptr, [this](const notify::Notification&) {
        ecoModeClient_->set24hMode(uses24HourTime());
    }));
    observers_.push_back(centre.addObserver(wlx::WLXSDeviceOrientationInvertedDidChangeNotification, nullptr,
                                            [this](const notify::Notification&) {
                                                ecoModeClient_->setDeviceRotatedUp(deviceRotatedUp());
                                            }));
    observers_.push_back(centre.addObserver(kWLXPairedDeviceRegistryDeviceDidPairNotification, nullptr,
                                            [this](const notify::Notification&) { commitCurrentEcoModeStateWithCompletion(nullptr); }));
}

WLXEcoModeManager::~WLXEcoModeManager() {
    for (auto& t : observers_) notify::NotificationCenter::defaultCenter().removeObserver(t);
}

bool WLXEcoModeManager::uses24HourTime() { return WLXLocaleUsesTwentyFourHourTime(); }

int32_t WLXEcoModeManager::committedUtcOffset() {
    const double faceOffset = PKCClockViewController::exists() ? PKCClockViewController::sharedInstance()->timeOffset() : 0;
    return int32_t(std::trunc(double(systemUtcOffset()) + faceOffset));
}

void WLXEcoModeManager::setEcoMode(bool on, bool thermalTrap, std::function<void()> completion) {
    ecoModeClient_->setEcoMode(on, thermalTrap, [completion = std::move(completion)] {
        if (completion) dispatch::Queue::main()->async(completion);
    });
}

void WLXEcoModeManager::commitCurrentEcoModeStateWithCompletion(std::function<void()> completion) {
    ecoModeClient_->setInfo24hMode(uses24HourTime(), deviceRotatedUp(), committedUtcOffset(), [completion = std::move(completion)] {
        if (completion) completion();
    });
}

void WLXEcoModeManager::prepareForPowerDown() {
    ++preparations_;
    state_.orientation = deviceRotatedUp() ? 1 : 2;
    state_.utcOffsetSeconds = committedUtcOffset();
    auto done = std::make_shared<dispatch::Semaphore>(0);
    commitCurrentEcoModeStateWithCompletion([done] { done->signal(); });
    state_.committed = done->wait(kPowerDownCommitWait);
    KESTROS_LOG(log::kNotice, "WLXEcoModeManager: prepared for power-down (UTC offset {} s{})", state_.utcOffsetSeconds,
                state_.committed ? "" : ", the eco-mode service did not answer");
}

}  // namespace whirlex
