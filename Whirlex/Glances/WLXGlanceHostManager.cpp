#include "Whirlex/Glances/WLXGlanceHostManager.h"

#include <fmt/format.h>

#include "kestros/ui/Screen.h"

namespace whirlex {

namespace ui = kestros::ui;

std::shared_ptr<WLXGlanceHostManager> WLXGlanceHostManager::create(WLXGlancePtr glance) {
    auto m = std::make_shared<WLXGlanceHostManager>(std::move(glance));
    // Only this glance's changes concern this manager.
    m->observer_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<WLXGlanceHostManager>(
        m, WLXGlanceDidChangeViewControllerNotification, m->glance_.get(),
        [](WLXGlanceHostManager& self, const kestros::notify::Notification&) { self.glanceViewControllerDidChange(); });
    return m;
}

WLXGlanceHostManager::WLXGlanceHostManager(WLXGlancePtr glance) : glance_(std::move(glance)) {}

WLXGlanceHostManager::~WLXGlanceHostManager() { invalidate(); }

WLXGlanceHostViewControllerPtr WLXGlanceHostManager::hostViewControllerForRequester(const std::string& requester,
                                                                                  bool orderFront) {
    auto& wrapper = hostWrappersByRequester_[requester];
    if (!wrapper) wrapper = WLXGlanceHostViewController::create(glance_, requester);
    auto result = wrapper;
    if (!hostRequesters_.containsRequester(requester)) hostRequesters_.addRequester(requester);
    if (orderFront) hostRequesters_.prioritizeRequester(requester);
    activateRequester(hostRequesters_.frontmostRequester());
    return result;
}

void WLXGlanceHostManager::orderRequesterFront(const std::string& requester) {
    if (!hostRequesters_.containsRequester(requester)) return;
    hostRequesters_.prioritizeRequester(requester);
    activateRequester(hostRequesters_.frontmostRequester());
}

void WLXGlanceHostManager::disableHostingForRequester(const std::string& requester) {
    hostRequesters_.removeRequester(requester);
    if (auto it = hostWrappersByRequester_.find(requester); it != hostWrappersByRequester_.end()) {
        auto wrapper = it->second;
        hostWrappersByRequester_.erase(it);
        wrapper->invalidate();
        if (wrapper == active_) active_.reset();
    }
    activateRequester(hostRequesters_.frontmostRequester());
}

void WLXGlanceHostManager::activateRequester(const std::optional<std::string>& requester) {
    WLXGlanceHostViewControllerPtr wrapper;
    if (!invalidated_ && requester) {
        auto& w = hostWrappersByRequester_[*requester];
        if (!w) w = WLXGlanceHostViewController::create(glance_, *requester);
        wrapper = w;
    }
    if (wrapper != active_ && active_) active_->setGlanceViewController(nullptr);
    active_ = wrapper;
    if (active_) active_->setGlanceViewController(glance_->viewController());
}

void WLXGlanceHostManager::glanceViewControllerDidChange() {
    if (active_) active_->setGlanceViewController(glance_->viewController());
}

void WLXGlanceHostManager::invalidate() {
    if (invalidated_) return;
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(observer_);
    invalidated_ = true;
    std::vector<std::string> recorded;
    for (auto& [r, w] : hostWrappersByRequester_) recorded.push_back(r);
    for (auto& r : recorded) disableHostingForRequester(r);
    // Nothing is active any more: the last wrapper gave the glance's controller up.
    if (active_) active_->setGlanceViewController(nullptr);
    active_.reset();
}

std::string WLXGlanceHostManager::description() const {
    std::string body;
    if (active_) body += fmt::format(" activeRequester = {};", active_->requester());
    auto rs = hostRequesters_.requesters();
    if (!rs.empty()) body += fmt::format(" requesters = ({});", fmt::join(rs, ", "));
    if (!hostWrappersByRequester_.empty()) {
        std::vector<std::string> ws;
        for (auto& [r, w] : hostWrappersByRequester_) ws.push_back(fmt::format("<{}: {}>", w->className(), r));
        body += fmt::format(" wrapperViewControllers = ({});", fmt::join(ws, ", "));
    }
    return fmt::format("<WLXGlanceHostManager: {}; glanceID = {}; invalidated = {}>{{{}}}", static_cast<const void*>(this),
                       glance_->glanceID(), invalidated_ ? "YES" : "NO", body);
}

WLXGlanceHostBridge::WLXGlanceHostBridge(WLXGlanceHostManagerPtr manager, WLXGlanceDisplayAssertionPtr assertion,
                                         std::string requester)
    : manager_(std::move(manager)), assertion_(std::move(assertion)), requester_(std::move(requester)) {}

WLXGlanceHostBridge::~WLXGlanceHostBridge() { deactivate(); }

ui::ViewControllerPtr WLXGlanceHostBridge::viewController() {
    if (!viewController_) viewController_ = manager_->hostViewControllerForRequester(requester_, true);
    return viewController_;
}

void WLXGlanceHostBridge::deactivate() {
    if (!activated_) return;
    activated_ = false;
    manager_->disableHostingForRequester(requester_);
    if (assertion_) assertion_->invalidate();
}

void WLXGlanceActivatingView::setAppName(const std::string& name) {
    if (!label_) {
        label_ = ui::Label::create(bounds(), name);
        addSubview(label_);
    } else {
        label_->setText(name);
    }
}

std::string WLXGlanceActivatingView::appName() const { return label_ ? label_->text() : std::string(); }

void WLXGlanceInstallingViewController::loadView() {
    WUISGlanceServiceViewController::loadView();
    spinner_ = ui::makeView<WLXGlanceActivatingView>(ui::Screen::main().bounds());
    spinner_->activityIndicatorEnabled = true;
    spinner_->setAppName(name_);
    spinner_->setBackgroundColor(ui::Color::clear());
    view()->addSubview(spinner_);
}

void WLXGlanceInstallingViewController::viewWillLayoutSubviews() {
    if (spinner_) spinner_->setFrame(ui::Screen::main().bounds());
}

void WLXGlanceInstallingViewController::viewWillAppear(bool animated) {
    WUISGlanceServiceViewController::viewWillAppear(animated);
    viewWillLayoutSubviews();
    if (spinner_) spinner_->startAnimations();
}

void WLXGlanceInstallingViewController::viewDidDisappear(bool animated) {
    WUISGlanceServiceViewController::viewDidDisappear(animated);
    if (spinner_) spinner_->endAnimations();
}

}  // namespace whirlex
