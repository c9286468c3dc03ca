#pragma once

// Glances for tests: a view controller that answers the operations it is given, and a factory
// that answers from a table.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Whirlex/Glances/WLXGlance.h"
#include "Whirlex/Glances/WLXGlanceManager.h"
#include "Whirlex/Glances/WLXGlanceSwitcherViewController.h"
#include "Whirlex/Glances/WLXGlanceViewControllerFactory.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/wlx/GlanceSettingsStore.h"

namespace whirlex::testing {

class TestGlanceViewController : public WUISGlanceServiceViewController {
public:
    explicit TestGlanceViewController(uint32_t ops = 0, std::optional<std::string> brisel = std::nullopt,
                                      std::optional<std::string> prelaunch = std::nullopt)
        : ops_(ops), brisel_(std::move(brisel)), prelaunch_(std::move(prelaunch)) {}
    uint32_t answeredOperations() const override { return ops_; }
    std::optional<std::string> briselIdentifier() const override { return brisel_; }
    std::optional<std::string> prelaunchBundleID() const override { return prelaunch_; }
    void preheat() override { ++preheats; }
    void glanceDidSettle() override { ++settles; }
    std::string className() const override { return "TestGlanceViewController"; }
    int preheats = 0, settles = 0;

private:
    uint32_t ops_;
    std::optional<std::string> brisel_, prelaunch_;
};

inline std::shared_ptr<TestGlanceViewController> makeTestVC(uint32_t ops = 0, std::optional<std::string> brisel = std::nullopt,
                                                            std::optional<std::string> prelaunch = std::nullopt) {
    return kestros::ui::makeViewController<TestGlanceViewController>(ops, std::move(brisel), std::move(prelaunch));
}

// Bundle identifiers it knows get a new controller each time; others get "bundle not found".
class TableGlanceFactory : public WLXGlanceViewControllerFactory {
public:
    TableGlanceFactory() : WLXGlanceViewControllerFactory({}) {}
    void glanceViewControllerWithBundleID(const std::string& bundleID, const WUISGlanceContext&, Completion completion) override {
        requests.push_back(bundleID);
        auto it = known.find(bundleID);
        if (it == known.end()) {
            completion(nullptr, kestros::Error(WLXGlanceViewControllerFactoryErrorDomain, kWLXGlanceFactoryErrorBundleNotFound, "none"));
            return;
        }
        auto brisel = (it->second & WUISGlanceServiceViewController::kBriselIdentifier) ? std::optional<std::string>(bundleID) : std::nullopt;
        auto vc = makeTestVC(it->second, brisel);
        made.push_back(vc);
        completion(vc, std::nullopt);
    }
    std::map<std::string, uint32_t> known;
    std::vector<std::string> requests;
    std::vector<std::shared_ptr<TestGlanceViewController>> made;
};

inline WUISGlanceContext appContext(const std::string& name, bool prelaunch = false) {
    return kestros::plist::Value::dictionary({{WUISGlanceContextViewControllerGlanceNameKey, name},
                                              {WUISGlanceContextViewControllerGlancePrelaunchKey, kestros::plist::Value(prelaunch)}});
}

inline WLXGlancePtr builtInGlance(const std::string& bundle, bool active = true, uint64_t installState = 2) {
    return WLXGlance::create(bundle, std::nullopt, bundle + " name", active, false, false, true, installState, 1, std::nullopt);
}

inline WLXGlancePtr appGlance(const std::string& bundle, const std::string& name, bool active = true, uint32_t kit = 1,
                              bool prelaunch = false, std::optional<std::string> app = std::nullopt) {
    return WLXGlance::create(bundle, std::move(app), name, active, false, false, false, 2, kit, appContext(name, prelaunch));
}

// The paired device's glance settings on the device root: these glances, all on, in this order;
// the factory (when given) knows each of them.
inline bool writeGlanceSettings(const std::vector<std::string>& ids, TableGlanceFactory* factory = nullptr) {
    std::vector<kestros::wlx::GlanceDefinition> defs;
    for (auto& id : ids) {
        kestros::wlx::GlanceDefinition d;
        d.glanceIdentifier = d.glanceBundleIdentifier = d.name = id;
        d.active = true;
        defs.push_back(d);
        if (factory) factory->known[id] = WLXGlance::kDelegateFlag;
    }
    auto path = kestros::root::path(kestros::wlx::kGlanceSettingsPath);
    std::filesystem::create_directories(path.parent_path());
    return bool(kestros::plist::writeFile(path, kestros::wlx::GlanceSettings{defs, ""}.toValue(), kestros::plist::Format::Xml));
}

// The shell's glance manager makes its glances with the factory and loads the glance settings
// again; its switchers hear the new list once the caller drains.
inline void loadGlancesWith(const std::shared_ptr<TableGlanceFactory>& factory) {
    WLXGlanceManager::sharedInstance()->setGlanceFactory(factory);
    WLXGlanceSwitcherViewController::glanceManagerDidStart();
    kestros::wlx::GlanceSettingsStore::sharedInstance().loadSettings();
}

// Runs f as a block of the main queue (drained by the caller).
template <class F>
void onMain(F f) {
    kestros::dispatch::Queue::main()->async(std::move(f));
}

}  // namespace whirlex::testing
