// Activation-view plug-ins as the shell loads them: one provider that draws the timer application
// in its own colours with the name the shell gives it, and one principal class that is no provider.

#include "Whirlex/UI/TileNavigation/WUISActivationViewProvider.h"
#include "kestros/base/ClassRegistry.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"

namespace {

class WLXTestTimerActivationProvider final : public whirlex::WUISActivateUIApplicationViewProvider {
public:
    std::vector<std::string> bundleIdentifiersSupportedForActivation() const override { return {"com.example.timer"}; }
    kestros::ui::ViewPtr snapshotViewForApplication(whirlex::WUISLaunchApplicationContextData& data) override {
        auto bounds = kestros::ui::Screen::main().bounds();
        auto v = kestros::ui::View::create(bounds);
        v->setBackgroundColor(kestros::ui::Color::rgb(0.95, 0.55, 0.1));
        v->setTag(7001);
        std::string name = delegate_ ? delegate_->displayNameForBundle(*this, data.bundleIdentifier) : data.bundleIdentifier;
        auto label = kestros::ui::Label::create(kestros::ui::Rect(0, bounds.size.height / 2 - 20, bounds.size.width, 40), name);
        label->setTextColor(kestros::ui::Color::black());
        label->setTextAlignment(kestros::ui::TextAlignment::Center);
        v->addSubview(label);
        return v;
    }
};

class WLXTestNotAProvider final : public kestros::Object {};

}  // namespace

extern "C" __attribute__((visibility("default"))) void kestros_bundle_register(kestros::ClassRegistry& registry) {
    registry.registerClass<WLXTestTimerActivationProvider>("WLXTestTimerActivationProvider");
    registry.registerClass<WLXTestNotAProvider>("WLXTestNotAProvider");
}
