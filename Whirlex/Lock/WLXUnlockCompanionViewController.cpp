#include "Whirlex/Lock/WLXUnlockCompanionViewController.h"

#include <cmath>
#include <optional>

#include "Whirlex/Backlight/WLXPowerServices.h"
#include "kestros/device/RadiosPreferences.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/PasscodeStrings.h"
#include "kestros/ui/Screen.h"

namespace whirlex {

namespace ui = kestros::ui;

namespace {
bool larger() { return ui::Screen::main().variant() != ui::DeviceVariant::Compact; }
double sized(double l, double s) { return larger() ? l : s; }
std::string text(const char* key) { return ui::passcodeLocalizedString(key); }
bool onWrist() { return WLXUIOnWristManager::sharedInstance()->onWristState() == 1; }

// A circle of diameter d filled from top to bottom with the colours between top and bottom (none:
// the plain colour top), drawn at the screen's scale.
ui::ImagePtr circle(double d, ui::Color top, std::optional<ui::Color> bottom) {
    const double scale = ui::Screen::main().scale();
    ui::ImageContext c({d, d}, false, scale);
    c.clipToOval({{0, 0}, {d, d}});
    const int rows = int(std::ceil(d * scale));
    for (int i = 0; i < rows; ++i) {
        const double t = rows > 1 ? double(i) / (rows - 1) : 0;
        const auto b = bottom.value_or(top);
        const ui::Color row{top.red + (b.red - top.red) * t, top.green + (b.green - top.green) * t, top.blue + (b.blue - top.blue) * t, 1};
        c.fillRect({{0, i / scale}, {d, 1 / scale}}, row);
    }
    return c.image();
}
}  // namespace

std::shared_ptr<WLXUnlockCompanionViewController> WLXUnlockCompanionViewController::create() {
    auto vc = std::shared_ptr<WLXUnlockCompanionViewController>(new WLXUnlockCompanionViewController);
    vc->start();
    return vc;
}

void WLXUnlockCompanionViewController::start() {
    std::weak_ptr<WLXUnlockCompanionViewController> weak = std::static_pointer_cast<WLXUnlockCompanionViewController>(shared());
    observers_.push_back(kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<WLXUnlockCompanionViewController>(
        weak, kWLXUIOnWristStateDidChange, nullptr,
        [](WLXUnlockCompanionViewController& self, const kestros::notify::Notification&) { self.noteOnWristStateChanged(); },
        kestros::dispatch::Queue::main()));
    fontSize_ = sized(17.5, 15);
    radioPrefs_ = std::make_shared<kestros::device::RadiosPreferences>(kestros::dispatch::Queue::main(), [weak] {
        if (auto self = weak.lock()) self->airplaneModeChanged();
    });
}

WLXUnlockCompanionViewController::~WLXUnlockCompanionViewController() {
    for (auto& t : observers_) kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
}

void WLXUnlockCompanionViewController::viewDidLoad() {
    auto root = view();
    auto b = root->bounds();
    instructionLabel_ = ui::Label::create({{b.origin.x + 10, b.origin.y + 10}, {b.size.width - 20, b.size.height - 20}});
    instructionLabel_->setTextColor(ui::Color::whiteColor());
    instructionLabel_->setTextAlignment(ui::TextAlignment::Center);
    instructionLabel_->setNumberOfLines(0);
    root->addSubview(instructionLabel_);
    updateInstructions();
}

void WLXUnlockCompanionViewController::noteOnWristStateChanged() { updateInstructions(); }

void WLXUnlockCompanionViewController::updateInstructions() {
    if (!instructionLabel_) return;
    const auto white = ui::Color::whiteColor();
    ui::AttributedString s;
    s.append(text("UNLOCK_PROMPT_TITLE") + "\n", {ui::Font::system(fontSize_, ui::FontWeight::Semibold), white});
    s.append(text(onWrist() ? "UNLOCK_PROMPT" : "UNLOCK_PROMPT_OFF_WRIST"), {ui::Font::system(fontSize_), white});
    instructionLabel_->setAttributedText(std::move(s));
}

void WLXUnlockCompanionViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // A fresh detection, so that the wording fits.
    if (!onWrist()) WLXUIOnWristManager::sharedInstance()->forceOnWristDetect();
    updateAirplaneModeContentAnimated(false);
}

void WLXUnlockCompanionViewController::buildAirplaneContent() {
    ++airplaneContentBuilds_;
    auto root = view();
    const auto bounds = root->bounds();
    const auto font = ui::Font::system(fontSize_);
    const auto white = ui::Color::whiteColor();

    airplaneModeHeaderLabel_ = ui::Label::create({{0, 0}, bounds.size}, text("UNLOCK_PROMPT_AIRPLANE_INSTRUCTIONS_TEXT"));
    airplaneModeHeaderLabel_->setFont(font);
    airplaneModeHeaderLabel_->setNumberOfLines(0);
    airplaneModeHeaderLabel_->setTextColor(white);
    airplaneModeHeaderLabel_->setTextAlignment(ui::TextAlignment::Center);
    // Only as tall as its text, so that its first baseline can be placed.
    auto hf = airplaneModeHeaderLabel_->frame();
    hf.size.height = airplaneModeHeaderLabel_->sizeThatFits({bounds.size.width, 0}).height;
    airplaneModeHeaderLabel_->setFrame(hf);
    hf.origin.y = sized(35, 33) - airplaneModeHeaderLabel_->firstBaseline();
    airplaneModeHeaderLabel_->setFrame(hf);

    airplaneModeFooterLabel_ = ui::Label::create({}, text("UNLOCK_PROMPT_AIRPLANE_STATUS_TEXT"));
    airplaneModeFooterLabel_->setFont(font);
    airplaneModeFooterLabel_->setTextColor(white);
    airplaneModeFooterLabel_->setTextAlignment(ui::TextAlignment::Center);
    airplaneModeFooterLabel_->sizeToFit();
    auto ff = airplaneModeFooterLabel_->frame();
    ff.origin.x = 0;
    ff.origin.y = (bounds.size.height - sized(20, 15)) - airplaneModeFooterLabel_->firstBaseline();
    airplaneModeFooterLabel_->setFrame(ff);

    const double d = sized(49, 43);
    airplaneModeDisableButton_ = ui::ButtonView::create({{0, 0}, {d, d}});
    // Amber at the top to orange below; the neutral grey of control backgrounds while disabled.
    normalBackground_ = circle(d, ui::Color::rgb(0.996, 0.757, 0.078), ui::Color::rgb(1.0, 0.584, 0.0));
    disabledBackground_ = circle(d, ui::Color::rgb(0.557, 0.557, 0.576), std::nullopt);
    buttonBackground_ = ui::ImageView::create(normalBackground_);
    buttonBackground_->setFrame({{0, 0}, {d, d}});
    airplaneModeDisableButton_->addSubview(buttonBackground_);
    // The airplane image of the shell's bundle, when it has one; not dimmed when disabled.
    if (auto b = kestros::bundle::Bundle::main())
        if (auto image = ui::Image::named(std::string("unlock-plane") + (larger() ? "-regular" : "-compact"), *b,
                                          ui::Screen::main().scale())) {
            auto plane = ui::ImageView::create(*image);
            plane->sizeToFit();
            plane->setCenter({d / 2, d / 2});
            airplaneModeDisableButton_->addSubview(plane);
        }
    airplaneModeDisableButton_->setCenter({bounds.size.width / 2, sized(124.5, 112.5)});
    std::weak_ptr<WLXUnlockCompanionViewController> weak = std::static_pointer_cast<WLXUnlockCompanionViewController>(shared());
    airplaneModeDisableButton_->addAction([weak](ui::ButtonView&) {
        if (auto self = weak.lock()) self->disableAirplaneMode();
    });
    for (auto v : std::initializer_list<ui::ViewPtr>{airplaneModeHeaderLabel_, airplaneModeDisableButton_, airplaneModeFooterLabel_})
        root->addSubview(v);
}

void WLXUnlockCompanionViewController::updateAirplaneModeContentAnimated(bool animated) {
    view();
    const bool airplane = radioPrefs_ && radioPrefs_->airplaneMode();
    if (airplane && !airplaneModeHeaderLabel_) buildAirplaneContent();
    auto header = airplaneModeHeaderLabel_;
    auto button = airplaneModeDisableButton_;
    auto footer = airplaneModeFooterLabel_;
    auto instructions = instructionLabel_;
    if (airplane && button) {
        button->setEnabled(true);
        buttonBackground_->setImage(normalBackground_);
    }
    auto apply = [=] {
        for (auto& v : std::initializer_list<ui::ViewPtr>{header, button, footer})
            if (v) v->setAlpha(airplane ? 1 : 0);
        if (instructions) instructions->setAlpha(airplane ? 0 : 1);
    };
    if (animated) ui::View::animate(0.3, apply);
    else apply();
}

void WLXUnlockCompanionViewController::disableAirplaneMode() {
    if (radioPrefs_) radioPrefs_->setAirplaneMode(false);
    if (airplaneModeDisableButton_) {
        airplaneModeDisableButton_->setEnabled(false);
        // Grey until the change arrives.
        buttonBackground_->setImage(disabledBackground_);
    }
}

void WLXUnlockCompanionViewController::airplaneModeChanged() { updateAirplaneModeContentAnimated(true); }

}  // namespace whirlex
