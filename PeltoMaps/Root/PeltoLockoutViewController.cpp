/*
 * Builds the lockout page when its view loads: a localized label pinned by layout constraints to
 * the margins of a black root view.
 */
#include "PeltoMaps/Root/PeltoLockoutViewController.h"

#include "PeltoMaps/Foundation/MapsLocalizedString.h"
#include "PeltoMaps/Theme/PeltoTheme.h"
#include "kestros/log/Log.h"
#include "kestros/ui/LayoutConstraint.h"

namespace peltomaps {

using namespace kestros;

void PeltoLockoutViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto root = view();
    root->setBackgroundColor(ui::Color::black());
    label_ = ui::Label::create();
    label_->setNumberOfLines(0);
    label_->setFont(PeltoTheme::preferredFontForTextStyle(kPeltoTextStyleBody).font);
    label_->setTextColor(ui::Color::whiteColor());
    label_->setTextAlignment(ui::TextAlignment::Center);
    // Otherwise the label's autoresizing mask would add constraints that conflict with the ones
    // below.
    ui::setTranslatesAutoresizingMaskIntoConstraints(label_, false);
    label_->setText(MapsLocalizedString("PeltoMaps Lockout"));
    root->addSubview(label_);
    // The key must match the name in the format strings.
    ui::LayoutViews views{{"_label", label_}};
    for (const char* format : {"H:|-[_label]-|", "V:|-[_label]-|"}) {
        auto constraints = ui::constraintsWithVisualFormat(format, 0, {}, views);
        if (!constraints) {
            log::message(log::kErr, "Lockout layout: {}", constraints.error().localizedDescription());
            // A format that fails is logged and skipped, so the other axis still gets its
            // constraints.
            continue;
        }
        ui::addConstraints(root, constraints.value());
    }
}

}  // namespace peltomaps
