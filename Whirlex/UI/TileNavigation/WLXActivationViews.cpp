#include "Whirlex/UI/TileNavigation/WLXActivationViews.h"

#include <algorithm>

#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"

namespace whirlex {

using namespace kestros;

ui::ViewPtr WLXUIActivateApplicationViewManager::activationViewForApp(const HDRSHLApplicationPtr& app,
                                                                      const std::string& fallbackName) const {
    auto bounds = ui::Screen::main().bounds();
    auto v = ui::View::create(bounds);
    v->setBackgroundColor(ui::Color::black());
    auto name = app ? app->presentationName() : fallbackName;
    auto label = ui::Label::create(ui::Rect(0, bounds.size.height / 2 - 30, bounds.size.width, 60), name);
    label->setTextColor(ui::Color::white(0.6));
    label->setTextAlignment(ui::TextAlignment::Center);
    v->addSubview(label);
    return v;
}

template <class F>
void WLXUIActivateApplicationViewManager::notify(F&& f) {
    std::erase_if(observers_, [](auto& w) { return w.expired(); });
    auto copy = observers_;
    for (auto& w : copy)
        if (auto o = w.lock()) f(*o);
}

bool WLXUIActivateApplicationViewManager::takeActivatingUIAssertion(const std::string& id, const std::string& uuid) {
    if (id.empty() || uuid.empty() || bundleForUUID_.count(uuid)) return false;
    bundleForUUID_[uuid] = id;
    notify([&](WLXUIActivatingUIAssertionObserver& o) { o.activateUIAssertionTakenForBundleID(id); });
    return true;
}

void WLXUIActivateApplicationViewManager::releaseActivatingUIAssertionForUUID(const std::string& uuid) {
    auto it = bundleForUUID_.find(uuid);
    if (it == bundleForUUID_.end()) return;
    auto id = it->second;
    bundleForUUID_.erase(it);
    if (assertionCountForBundleID(id) == 0)
        notify([&](WLXUIActivatingUIAssertionObserver& o) { o.allActivateUIAssertionsReleasedForBundleID(id); });
}

size_t WLXUIActivateApplicationViewManager::assertionCountForBundleID(const std::string& id) const {
    return size_t(std::count_if(bundleForUUID_.begin(), bundleForUUID_.end(), [&](auto& e) { return e.second == id; }));
}

namespace {
class Provider : public WLXSActivatingUIAssertionProvider {
public:
    bool takeActivatingUIAssertion(const std::string& id, const std::string& uuid) override {
        return WLXUIActivateApplicationViewManager::sharedInstance()->takeActivatingUIAssertion(id, uuid);
    }
    void releaseActivatingUIAssertionForUUID(const std::string& uuid) override {
        if (WLXUIActivateApplicationViewManager::exists())
            WLXUIActivateApplicationViewManager::sharedInstance()->releaseActivatingUIAssertionForUUID(uuid);
    }
};
}  // namespace

std::shared_ptr<WLXSActivatingUIAssertionProvider> WLXUIActivateApplicationViewManager::provider() {
    if (!provider_) provider_ = std::make_shared<Provider>();
    return provider_;
}

}  // namespace whirlex
