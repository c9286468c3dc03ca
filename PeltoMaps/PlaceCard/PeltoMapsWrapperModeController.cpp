/*
 * Builds the modes that put a plain page on the wrist chrome. Two factories only hand a given view
 * controller to the mode that keeps it. The attribution factories first collect provider names,
 * from a map item or from the active tile group, then build a page from a title and that list and
 * wrap the page in a mode. The page takes its title and providers at construction, but makes its
 * labels and logo in loadView, so the view accessors load the view before they return one.
 */
#include "PeltoMaps/PlaceCard/PeltoMapsWrapperModeController.h"

#include <algorithm>

#include "PeltoMaps/Foundation/MapsLocalizedString.h"
#include "PeltoMaps/Theme/PeltoTheme.h"
#include "PeltoMaps/Toolkit/VitraneImageExtras.h"
#include "kestros/maps/ResourceManifest.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {

namespace ku = kestros::ui;

// ---- wrapper and contacts ----

std::shared_ptr<PeltoMapsWrapperModeController> PeltoMapsWrapperModeController::initWithViewController(
    ku::ViewControllerPtr viewController) {
    return std::make_shared<PeltoMapsWrapperModeController>(std::move(viewController));
}

std::shared_ptr<PeltoContactsModeController> PeltoContactsModeController::initWithViewController(
    ku::ViewControllerPtr viewController) {
    return std::make_shared<PeltoContactsModeController>(std::move(viewController));
}

// The fidelity changes nothing here: the activity gets only the collections mode, with no contact
// data that a lower fidelity would have to leave out.
void PeltoContactsModeController::populateMapsActivity(MapsActivity& activity, MapsActivityFidelity) {
    activity.setCollectionsMode(kPeltoCollectionsModeContacts);
}

// ---- attribution ----

namespace {

// The providers of the map's active tile group (the map view draws that group's tiles).
std::vector<PeltoAttributionProvider> tileDataProviders(const std::shared_ptr<kestros::maps::MapView>&) {
    std::vector<PeltoAttributionProvider> out;
    // The active tile group is read at the moment of the call, so a page keeps the names it was
    // built with even if another group becomes active while it is shown. These providers carry
    // names only, which leaves the page without a logo.
    for (const auto& name : kestros::maps::GeoResourceManifest::sharedManifest().activeTileGroup().attributions)
        out.push_back({name, std::nullopt});
    return out;
}

}  // namespace

PeltoAttributionViewController::PeltoAttributionViewController(std::string titleText,
                                                               std::vector<PeltoAttributionProvider> providers,
                                                               double screenScale)
    : titleText_(std::move(titleText)), providers_(std::move(providers)), screenScale_(screenScale) {}

// The line break goes in front of a name once there is text, so two providers "A" and "B" give
// "A", a break and "B" with nothing trailing. An empty list gives an empty string.
std::string PeltoAttributionViewController::providersText() const {
    std::string out;
    for (const auto& p : providers_) {
        if (!out.empty()) out += "\n";
        out += p.name;
    }
    return out;
}

void PeltoAttributionViewController::loadView() {
    auto root = ku::View::create();
    root->setBackgroundColor(ku::Color::black());
    const auto body = PeltoTheme::preferredFontForTextStyle(kPeltoTextStyleBody).font;

    titleLabel_ = ku::Label::create();
    titleLabel_->setFont(PeltoTheme::preferredFontForTextStyle(kPeltoTextStyleHeadline).font);
    titleLabel_->setTextColor(ku::Color::whiteColor());
    titleLabel_->setNumberOfLines(0);
    titleLabel_->setText(titleText_);
    titleLabel_->setHidden(titleText_.empty());

    logoView_ = ku::ImageView::create();
    // Only the first provider that names a logo is tried. If its image cannot be found, the search
    // still ends there and the logo view is hidden below.
    for (const auto& p : providers_)
        if (p.logoName) {
            logoView_->setImage(VitraneExtras::_maps_imageNamed(*p.logoName, float(screenScale_)));
            break;
        }
    logoView_->setHidden(logoView_->image() == nullptr);

    providersLabel_ = ku::Label::create();
    providersLabel_->setFont(body);
    providersLabel_->setTextColor(ku::Color::whiteColor());
    providersLabel_->setNumberOfLines(0);
    providersLabel_->setText(providersText());

    root->addSubview(titleLabel_);
    root->addSubview(logoView_);
    root->addSubview(providersLabel_);
    auto title = titleLabel_;
    auto logo = logoView_;
    auto names = providersLabel_;
    // The handler captures the three views and not the controller, so the root view never keeps
    // the controller alive through its own layout.
    root->setLayoutHandler([title, logo, names](ku::View& v) {
        constexpr double kInset = 4;
        const double width = std::max(0.0, v.bounds().size.width - 2 * kInset);
        double y = kInset;
        // Stacks the visible parts from the top; a hidden part takes neither height nor gap. With
        // a width of 100 each part gets 92; a title 20 high sits at y 4, and with the logo hidden
        // the names start at 4 + 20 + 4 = 28.
        for (const ku::ViewPtr& part : std::initializer_list<ku::ViewPtr>{title, logo, names}) {
            if (part->isHidden()) continue;
            const auto fit = part->sizeThatFits({width, 10000});
            part->setFrame({kInset, y, width, fit.height});
            y += fit.height + kInset;
        }
    });
    setView(root);
}

std::shared_ptr<PeltoAttributionModeController> PeltoAttributionModeController::initWithMapItem(
    const kestros::maps::MapItemPtr& item) {
    std::vector<PeltoAttributionProvider> providers;
    std::string name;
    // An item without a provider, or no item at all, still gets a page: the name stays empty and
    // the provider list has no entries.
    if (item && item->geoMapItem().attributionProvider) {
        name = *item->geoMapItem().attributionProvider;
        providers.push_back({name, std::nullopt});
    }
    // The ratings of a place are its reviews; without them the provider's information is shown.
    const bool reviews = item && item->hasUserRatingScore() && !providers.empty();
    const std::string format = MapsLocalizedString(reviews ? "Reviews attribution [Pelto]" : "Info attribution [Pelto]");
    auto page = ku::makeViewController<PeltoAttributionViewController>(MapsFormat(format, {name}), std::move(providers),
                                                                        ku::Screen::main().scale());
    return std::make_shared<PeltoAttributionModeController>(std::move(page));
}

std::shared_ptr<PeltoAttributionModeController> PeltoAttributionModeController::initWithMapView(
    const std::shared_ptr<kestros::maps::MapView>& mapView) {
    // The empty title makes loadView hide the title label, so the names move up to the top inset.
    auto page = ku::makeViewController<PeltoAttributionViewController>(std::string(), tileDataProviders(mapView),
                                                                        ku::Screen::main().scale());
    return std::make_shared<PeltoAttributionModeController>(std::move(page));
}

}  // namespace peltomaps
