#include "Whirlex/Testing/WLXUIScreenShotter.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "kestros/base/Singleton.h"
#include "kestros/ui/Surface.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/ScreenshotService.h"
#include "kestros/wlx/ComplicationSettings.h"
#include "kestros/root/Root.h"

namespace whirlex {

using namespace kestros;

namespace {
time::Duration seconds(double s) {
    return std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(s));
}
template <class T>
std::shared_ptr<T> shared(std::shared_ptr<T>& slot, std::mutex& m) {
    std::lock_guard lock(m);
    if (!slot) slot = std::make_shared<T>();
    return slot;
}
std::mutex gMutex;
std::shared_ptr<WLXUIScreenFlash> gFlash;
std::shared_ptr<WLXUIScreenShotter> gShotter;
void registerReset() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::shared_ptr<WLXUIScreenFlash> f;
            std::shared_ptr<WLXUIScreenShotter> s;
            std::lock_guard lock(gMutex);
            f.swap(gFlash);
            s.swap(gShotter);
        });
    });
}
}  // namespace

std::shared_ptr<WLXUIScreenFlash> WLXUIScreenFlash::mainScreenFlasher() {
    registerReset();
    return shared(gFlash, gMutex);
}

std::optional<ui::Color> WLXUIScreenFlash::flashViewColor() const {
    return view_ ? view_->backgroundColor() : std::nullopt;
}

void WLXUIScreenFlash::flashColor(ui::Color color) {
    orderWindowFront(color);
    scheduleOrderOut();
}

void WLXUIScreenFlash::orderWindowFront(ui::Color color) {
    ++orderOutGeneration_;  // cancels a pending order-out
    ++flashGeneration_;     // interrupts a running fade
    if (!visible_) {
        if (window_) {
            view_->setAlpha(1);
            view_->setBackgroundColor(color);
        } else {
            auto bounds = ui::Screen::main().bounds();
            window_ = ui::Window::create(ui::Rect{{0, 0}, bounds.size});
            window_->setLevel(kWLXScreenFlashWindowLevel);
            window_->setUserInteractionEnabled(false);
            view_ = ui::View::create(ui::Rect{{0, 0}, bounds.size});
            view_->setBackgroundColor(color);
            window_->addSubview(view_);
        }
        window_->setHidden(false);  // in front, not the key window
        visible_ = true;
    } else if (view_) {
        view_->setAlpha(1);
    }
    scheduleOrderOut();
}

void WLXUIScreenFlash::scheduleOrderOut() {
    uint64_t generation = ++orderOutGeneration_;
    std::weak_ptr<WLXUIScreenFlash> weak = weak_from_this();
    dispatch::Queue::main()->after(seconds(kOrderOutDelay), [weak, generation] {
        auto self = weak.lock();
        if (self && self->orderOutGeneration_ == generation) self->orderWindowOut();
    });
}

void WLXUIScreenFlash::orderWindowOut() {
    if (!view_ || view_->alpha() == 0) return;
    view_->setAlpha(0);
    uint64_t flash = flashGeneration_;
    std::weak_ptr<WLXUIScreenFlash> weak = weak_from_this();
    dispatch::Queue::main()->after(seconds(kFadeSeconds), [weak, flash] {
        auto self = weak.lock();
        // A flash during the fade interrupts it: the window stays for the next flash.
        if (self && self->window_ && self->flashGeneration_ == flash) self->tearDown();
    });
}

void WLXUIScreenFlash::tearDown() {
    window_->setHidden(true);
    visible_ = false;
    window_.reset();
    view_.reset();
}

std::shared_ptr<WLXUIScreenShotter> WLXUIScreenShotter::sharedInstance() {
    registerReset();
    return shared(gShotter, gMutex);
}

bool WLXUIScreenShotter::saveScreenshot(bool showFlash) {
    KESTROS_LOG(log::kInfo, "Screenshot triggered with showFlash: {}", showFlash ? 1 : 0);
    auto png = ui::screenshotPNG(ui::Screen::main().scale());
    if (!png) {
        KESTROS_LOG(log::kErr, "Failed to take screenshot.");
        return false;
    }
    // On the rotated display the picture is turned back so that it reads upright to the wearer.
    if (WLXUIUserSpecifiedOrientation::sharedInstance()->isInverted()) {
        auto surface = ui::decodePNG(*png);
        if (surface) {
            std::reverse(surface->pixels.begin(), surface->pixels.end());
            png = ui::encodePNG(*surface);
        }
        if (!surface || !png) {
            KESTROS_LOG(log::kErr, "Failed to take screenshot.");
            return false;
        }
    }
    sounds_.push_back(1449);  // the shutter
    WLXAlertPlayerLogger::sharedInstance()->audioServicesPlaySystemSound(1449);
    if (showFlash) WLXUIScreenFlash::mainScreenFlasher()->flashWhite();
    sendImage(*png, 0);
    return true;
}

void WLXUIScreenShotter::saveWatchFaceSnapshot() {
    // Only the kit's own file goes to the phone, and only as a picture.
    constexpr std::streamsize kMaxSnapshotBytes = 8 << 20;
    std::vector<uint8_t> png;
    std::ifstream in(root::path(wlx::kActiveFaceSnapshotPath), std::ios::binary);
    if (in) {
        png.resize(size_t(kMaxSnapshotBytes) + 1);
        in.read(reinterpret_cast<char*>(png.data()), kMaxSnapshotBytes + 1);
        png.resize(size_t(in.gcount()));
        if (png.size() > size_t(kMaxSnapshotBytes) || !ui::decodePNG(png)) {
            KESTROS_LOG(log::kNotice, "The active face's snapshot is no picture; sending none");
            png.clear();
        }
    }
    sendImage(png, 1);
}

void WLXUIScreenShotter::sendImage(const std::vector<uint8_t>& png, uint64_t type) {
    if (!service_) service_ = lks::Service::create(kWLXScreenshotterServiceName);
    auto archive = plist::archivedData(plist::Value::dictionary(
        {{"t", plist::Value::unsignedNumber(type, plist::NumberKind::ULongLong)}, {"d", plist::Value::data(png)}}));
    if (!archive) {
        KESTROS_LOG(log::kErr, "LKS Failed to send screenshot with error: {}", archive.error().localizedDescription());
        return;
    }
    std::string identifier;
    std::optional<Error> error;
    bool ok = service_->sendData(*archive, {lks::LKSDefaultPairedDevice}, 200,
                                 plist::Value::dictionary({{lks::LKSSendMessageOptionTimeoutKey, plist::Value::real(86400)}}),
                                 &identifier, &error);
    if (ok) KESTROS_LOG(log::kInfo, "Sent screenshot to LKS, received GUID: {}", identifier);
    else
        KESTROS_LOG(log::kErr, "LKS Failed to send screenshot with error: {}",
                    error ? error->localizedDescription() : std::string("(null)"));
}

}  // namespace whirlex
