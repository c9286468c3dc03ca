#include "Whirlex/UI/TileNavigation/WLXNavigationLog.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/root/Root.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"

namespace whirlex {

using namespace kestros;

std::shared_ptr<WLXNavigationLog> WLXNavigationLog::navigationLogForWindow(const ui::WindowPtr& window) {
    auto log = std::make_shared<WLXNavigationLog>();
    log->window_ = window;
    return log;
}

bool WLXNavigationLog::operator<(const WLXNavigationLog& o) const {
    auto a = window(), b = o.window();
    return (a ? a->level() : 0) < (b ? b->level() : 0);
}

void WLXNavigationLogManager::addNavigationLog(const std::shared_ptr<WLXNavigationLog>& log) {
    if (!log) return;
    auto it = std::upper_bound(logs_.begin(), logs_.end(), log, [](auto& a, auto& b) { return *a < *b; });
    logs_.insert(it, log);
}

void WLXNavigationLogManager::removeNavigationLog(const std::shared_ptr<WLXNavigationLog>& log) { std::erase(logs_, log); }

void WLXNavigationLogManager::dropDeadLogs() {
    std::erase_if(logs_, [](auto& l) { return !l->window(); });
}

std::shared_ptr<WLXNavigationLog> WLXNavigationLogManager::navigationLogForWindow(const ui::WindowPtr& window) {
    dropDeadLogs();
    for (auto& l : logs_)
        if (window && l->window() == window) return l;
    return nullptr;
}

void WLXNavigationLogManager::enumerateNavigationLogs(
    const std::function<void(const std::shared_ptr<WLXNavigationLog>&, bool&)>& block) {
    dropDeadLogs();
    auto copy = logs_;
    bool stop = false;
    for (auto it = copy.rbegin(); it != copy.rend() && !stop; ++it) block(*it, stop);
}

std::vector<std::shared_ptr<WLXNavigationLog>> WLXNavigationLogManager::allLogs() {
    dropDeadLogs();
    return logs_;
}

void WLXNavigationLogManager::sortNavigationLogs() {
    std::stable_sort(logs_.begin(), logs_.end(), [](auto& a, auto& b) { return *a < *b; });
}

namespace {
// The power log's registered events of the shell's navigation (agent 42).
void powerLog(plist::Value event) {
    metrics::powerLogEvent(kWLXNavigationPowerLogAgent, kWLXNavigationPowerLogEvent, event);
}
}  // namespace

std::shared_ptr<WLXNavigationLog> WLXNavigationLogManager::currentNavigationLog(const ui::ViewController& vc) {
    if (!vc.isViewLoaded()) return nullptr;
    auto window = const_cast<ui::ViewController&>(vc).view()->window();
    if (!window || !exists()) return nullptr;
    return sharedInstance()->navigationLogForWindow(window);
}

void WLXNavigationLogManager::pushNavigationLogLocation(const ui::ViewController& vc, const std::string& location,
                                                       const std::optional<std::string>& description,
                                                       std::weak_ptr<WLXSupplementalAnimationProvider> animationProvider) {
    std::vector<plist::Entry> e{{"event", "push"}, {"location", location}};
    if (description) e.push_back({"description", *description});
    powerLog(plist::Value::dictionary(std::move(e)));
    if (auto log = currentNavigationLog(vc)) log->addLogEntry({location, std::move(animationProvider)});
}

void WLXNavigationLogManager::popNavigationLogLocation(const ui::ViewController& vc, const std::string& location) {
    powerLog(plist::Value::dictionary({{"event", "pop"}, {"location", location}}));
    if (auto log = currentNavigationLog(vc)) log->removeLogEntry({location, {}});
}

std::shared_ptr<WLXSupplementalAnimationProvider> WLXNavigationLogManager::currentAnimationProvider(const ui::ViewController& vc) {
    auto log = currentNavigationLog(vc);
    if (!log) return nullptr;
    const auto& entries = log->entries();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (auto provider = it->animationProvider.lock()) return provider;
    return nullptr;
}

// ---- burn-in overlay ----

ui::ImagePtr WLXUIOverlayHack::readTrustedImage(const char* devicePath) {
    auto path = root::path(devicePath);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return nullptr;
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) || st.st_uid != ::geteuid()) {
        KESTROS_LOG(log::kNotice, "Ignoring burn-in image {}: not a file of the system's own", path.string());
        return nullptr;
    }
    auto image = ui::Image::fromPNGFile(path, ui::Screen::main().scale());
    return image ? *image : nullptr;
}

WLXUIOverlayHack::WLXUIOverlayHack() {
    if (auto alpha = readTrustedImage(kWLXScreenOverlayAlphaPath)) {
        overlayWindow_ = ui::Window::create(ui::Screen::main().bounds());
        overlayWindow_->setLevel(4998);
        overlayWindow_->setBackgroundColor(ui::Color::clear());
        overlayWindow_->setUserInteractionEnabled(false);
        auto view = ui::ImageView::create(alpha);
        view->setFrame(overlayWindow_->bounds());
        overlayWindow_->addSubview(view);
        overlayWindow_->setHidden(false);
        KESTROS_LOG(log::kNotice, "Screen alpha overlay (simulated burn-in) engaged.");
    }
    multiplyImage_ = readTrustedImage(kWLXOverlayMultiplyPath);
}

void WLXUIOverlayHack::addMultiplyView(const ui::WindowPtr& window) {
    if (multiplyView_ || !window || !multiplyImage_) return;
    auto view = ui::ImageView::create(multiplyImage_);
    view->setFrame(window->frame());
    view->setUserInteractionEnabled(false);
    view->layer()->setCompositingFilter("multiplyBlendMode");
    window->addSubview(view);
    multiplyView_ = view;
    KESTROS_LOG(log::kNotice, "Whirlex multiply overlay (simulated burn-in) engaged.");
}

}  // namespace whirlex
