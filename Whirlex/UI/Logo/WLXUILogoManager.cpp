/*
 * Keeps a logo window up while handles exist. A handle reports its construction and destruction to
 * the manager, which acts only when the count leaves 0 or returns to it. The delegate is asked
 * first and may take the transition over; otherwise the manager creates or drops the window
 * itself.
 */
#include "Whirlex/UI/Logo/WLXUILogoManager.h"

#include "Whirlex/Launch/HDRSHLSystem.h"
#include "kestros/base/Assert.h"
#include "kestros/base/Singleton.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Transaction.h"

namespace whirlex {

using namespace kestros;

WLXUILogoHandle::WLXUILogoHandle(std::weak_ptr<WLXUILogoHandlerDelegate> delegate, std::string name)
    : delegate_(std::move(delegate)), name_(std::move(name)) {
    if (auto d = delegate_.lock()) d->logoHandleDidIncrementRefCount(*this);
}

WLXUILogoHandle::~WLXUILogoHandle() {
    if (auto d = delegate_.lock()) d->logoHandleDidDecrementRefCount(*this);
}

std::string WLXUILogoHandle::description() const { return "WLXUILogoHandle: \"" + name_ + "\""; }

std::shared_ptr<WLXUILogoManager> WLXUILogoManager::sharedInstance() {
    static std::mutex m;
    static std::shared_ptr<WLXUILogoManager> shared;
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            // Declared before the lock and so destroyed after it: the old manager is released with
            // the mutex already free.
            std::shared_ptr<WLXUILogoManager> gone;
            std::lock_guard lock(m);
            gone.swap(shared);
        });
    });
    std::lock_guard lock(m);
    if (!shared) shared = std::make_shared<WLXUILogoManager>();
    return shared;
}

std::unique_ptr<WLXUILogoHandle> WLXUILogoManager::newLogoHandle(const std::string& name) {
    // The handle holds the manager weakly, so one that outlives it ends without effect.
    return std::make_unique<WLXUILogoHandle>(weak_from_this(), name);
}

void WLXUILogoManager::logoHandleDidIncrementRefCount(WLXUILogoHandle&) {
    // The count changes even when the delegate takes over, so the matching last release is still
    // recognised.
    if (count_++ != 0) return;
    auto d = delegate_.lock();
    if (!d || !d->logoManagerShouldShowLogo(*this)) showLogo();
}

void WLXUILogoManager::logoHandleDidDecrementRefCount(WLXUILogoHandle&) {
    if (count_-- != 1) return;
    auto d = delegate_.lock();
    if (!d || !d->logoManagerShouldHideLogo(*this)) hideLogo();
}

ui::WindowPtr WLXCreateLogoWindow(double level) {
    auto window = ui::Window::create(ui::Screen::main().bounds());
    window->setLevel(level);
    window->setBackgroundColor(ui::Color::black());
    ui::Rect b = window->bounds();
    // The ring is a white disc with a black one on top. For a shorter side of 200 the disc is 84
    // wide; the inner one is inset by 18% on each side, which leaves 64%.
    double d = std::min(b.size.width, b.size.height) * 0.42;
    auto ring = ui::View::create({{(b.size.width - d) / 2, (b.size.height - d) / 2 - 10}, {d, d}});
    ring->setCornerRadius(d / 2);
    ring->setBackgroundColor(ui::Color::whiteColor());
    auto hole = ui::View::create({{d * 0.18, d * 0.18}, {d * 0.64, d * 0.64}});
    hole->setCornerRadius(d * 0.32);
    hole->setBackgroundColor(ui::Color::black());
    ring->addSubview(hole);
    window->addSubview(ring);
    auto label = ui::Label::create({{0, b.size.height - 40}, {b.size.width, 24}}, "Whirlex");
    label->setTextColor(ui::Color::whiteColor());
    label->setTextAlignment(ui::TextAlignment::Center);
    window->addSubview(label);
    return window;
}

void WLXUILogoManager::showLogo() {
    // After a language restart the persistent snapshot of the relaunch covers the display.
    if (HDRSHLSystem::launchedAfterLanguageRestart()) return;
    // 0 means that no level was chosen yet and becomes 2. A level other than 2 puts the window
    // below normal ones.
    if (level_ == 0) level_ = 2;
    logo_ = WLXCreateLogoWindow(level_ == 2 ? kWLXLogoWindowLevelAboveNormal : kWLXLogoWindowLevelBelowNormal);
    logo_->setHidden(false);
    // On the display before the call returns.
    ui::Transaction::flush();
}

void WLXUILogoManager::hideLogo() {
    if (!logo_) return;
    logo_->setHidden(true);
    logo_.reset();
}

void WLXUILogoManager::setLevel(uint32_t level) {
    if (level == level_) return;
    level_ = level;
    if (!logo_) return;
    // The old window stays up until showLogo has flushed its replacement, so the change of level
    // leaves no gap.
    auto old = logo_;
    showLogo();
    old->setHidden(true);
}

}  // namespace whirlex
