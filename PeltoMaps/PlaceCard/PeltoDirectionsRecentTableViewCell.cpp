#include "PeltoMaps/PlaceCard/PeltoDirectionsRecentTableViewCell.h"

#include "PeltoMaps/Foundation/MapsLocalizedString.h"
#include "PeltoMaps/Toolkit/VitraneImageExtras.h"
#include "PeltoMaps/UI/MapsFormatStrings.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {

namespace km = kestros::maps;
namespace ku = kestros::ui;

namespace {

km::MapItemPtr itemOf(const km::StoredRouteRequest::Waypoint& waypoint) {
    if (!waypoint.place) return nullptr;
    return km::MapItem::create(waypoint.place->geoMapItem());
}

}  // namespace

std::shared_ptr<PeltoDirectionsRecentTableViewCell> PeltoDirectionsRecentTableViewCell::create(
    const std::string& reuseIdentifier) {
    auto cell = ku::makeView<PeltoDirectionsRecentTableViewCell>(reuseIdentifier);
    cell->build();
    return cell;
}

std::string PeltoDirectionsRecentTableViewCell::imageNameForTransportType(int32_t transportType) {
    const char* transport = transportType == 1 ? "transit" : transportType == 2 ? "walking" : "drive";
    const char* size = ku::Screen::main().variant() == ku::DeviceVariant::Compact ? "compact" : "regular";
    return MapsFormat("%@-%@", {std::string(transport), std::string(size)});
}

void PeltoDirectionsRecentTableViewCell::setRouteRequest(km::StoredRouteRequest request) {
    routeRequest_ = std::move(request);
    const auto& waypoints = routeRequest_->waypoints;
    const km::MapItemPtr origin = waypoints.empty() ? nullptr : itemOf(waypoints.front());
    const km::MapItemPtr destination = waypoints.empty() ? nullptr : itemOf(waypoints.back());

    if (waypoints.empty() || waypoints.front().isCurrentLocation) {
        detailLabel()->setText("");
    } else {
        ku::TextAttributes formatAttributes;
        formatAttributes.kern = -0.5;
        const ku::AttributedString format(MapsLocalizedString("From format string [Pelto]"), formatAttributes);
        ku::TextAttributes nameAttributes;
        nameAttributes.color = ku::Color::whiteColor();
        const std::string originName = origin ? origin->name().value_or("") : "";
        detailLabel()->setAttributedText(MapsFormatStrings::_maps_attributedStringByApplyingBindingFormatReplacements(
            format, {{"name", ku::AttributedString(originName, nameAttributes)}}));
    }
    titleLabel()->setText(destination ? destination->name().value_or("") : "");

    ku::ImagePtr image = VitraneExtras::_maps_imageNamedForScreen(
        imageNameForTransportType(routeRequest_->transportType.value_or(0)), &ku::Screen::main());
    imageView()->setImage(image ? image->withRenderingMode(ku::ImageRenderingMode::AlwaysTemplate) : nullptr);
    updateLayout();
}

}  // namespace peltomaps
