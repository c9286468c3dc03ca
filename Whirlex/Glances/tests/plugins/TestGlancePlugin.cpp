// Glance bundles as the shell loads them: each principal class makes a glance that fills the
// screen with its own colour and shows its name, answers a usage-prediction identifier and can be
// preheated; one principal class makes no glance at all.

#include "Whirlex/Glances/WLXGlanceViewControllerFactory.h"
#include "kestros/base/ClassRegistry.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"

namespace {

namespace ui = kestros::ui;

// loadView builds the view from the two values given at construction, so one class serves both
// glances. The name also feeds the identifiers: "lunch" gives com.example.glance.lunch for usage
// prediction and com.example.lunch for launching.
class TestGlanceViewController final : public whirlex::WUISGlanceServiceViewController {
public:
    TestGlanceViewController(std::string name, ui::Color colour) : name_(std::move(name)), colour_(colour) {}
    // Lists the operations this controller answers. Keep the bits in step with the overrides
    // below: briselIdentifier goes with kBriselIdentifier and launchBundleID with kLaunchBundleID.
    uint32_t answeredOperations() const override { return kDelegate | kBriselIdentifier | kPreheat | kLaunchBundleID; }
    std::optional<std::string> briselIdentifier() const override { return "com.example.glance." + name_; }
    std::optional<std::string> launchBundleID() const override { return "com.example." + name_; }
    void loadView() override {
        auto bounds = ui::Screen::main().bounds();
        auto v = ui::View::create(bounds);
        v->setBackgroundColor(colour_);
        // The label is 40 high and starts 20 above the middle, so it is centred: on a screen 200
        // high it runs from 80 to 120.
        auto label = ui::Label::create(ui::Rect(0, bounds.size.height / 2 - 20, bounds.size.width, 40), name_);
        label->setTextColor(ui::Color::whiteColor());
        label->setTextAlignment(ui::TextAlignment::Center);
        v->addSubview(label);
        setView(v);
    }
    std::string className() const override { return "TestGlanceViewController"; }

private:
    std::string name_;
    ui::Color colour_;
};

class WLXTestLunchGlance final : public whirlex::WLXGlanceBundlePrincipal {
public:
    whirlex::WUISGlanceServiceViewControllerPtr makeGlanceViewController(const whirlex::WUISGlanceContext&) override {
        return ui::makeViewController<TestGlanceViewController>("lunch", ui::Color::rgb(0.85, 0.2, 0.2));
    }
};

class WLXTestTidesGlance final : public whirlex::WLXGlanceBundlePrincipal {
public:
    whirlex::WUISGlanceServiceViewControllerPtr makeGlanceViewController(const whirlex::WUISGlanceContext&) override {
        return ui::makeViewController<TestGlanceViewController>("tides", ui::Color::rgb(0.1, 0.6, 0.3));
    }
};

// Derives from the plain object base instead of the bundle principal class, so it has no
// makeGlanceViewController to call.
class WLXTestNotAGlance final : public kestros::Object {};

}  // namespace

// C linkage keeps the symbol name unmangled and default visibility exports it, so the entry point
// can be looked up by name.
extern "C" __attribute__((visibility("default"))) void kestros_bundle_register(kestros::ClassRegistry& registry) {
    registry.registerClass<WLXTestLunchGlance>("WLXTestLunchGlance");
    registry.registerClass<WLXTestTidesGlance>("WLXTestTidesGlance");
    registry.registerClass<WLXTestNotAGlance>("WLXTestNotAGlance");
}
