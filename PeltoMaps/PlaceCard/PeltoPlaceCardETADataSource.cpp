/*
 * Fills and refreshes the travel-time rows of a place card. The rows are built once from times the
 * map item already carries; if it has none, placeholders are made and needsETAs_ is set.
 * startETARequest then sends one request, whose answer is brought to the main queue, and
 * handleResult merges it into the rows by transport type and reconfigures their cells through the
 * delegate. The row list, the request flag and the weak pointer to the running directions object
 * are the shared state, and the cell, selection and tap methods all read the same rows.
 */
#include "PeltoMaps/PlaceCard/PeltoPlaceCardETADataSource.h"

#include <cmath>
#include <regex>

#include "PeltoMaps/Foundation/MapsLocalizedString.h"
#include "PeltoMaps/Theme/PeltoStringExtras.h"
#include "PeltoMaps/Theme/PeltoTheme.h"
#include "PeltoMaps/Toolkit/VitraneImageExtras.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/maps/Geometry.h"
#include "kestros/maps/MapsLocationManager.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {

namespace km = kestros::maps;
namespace ku = kestros::ui;

namespace {

// The estimates of one answer that are looked at: the service asks for three transport types.
constexpr size_t kMaxEstimatesPerAnswer = 16;

// Compiled once for the process: the digits of a time take the number font.
const std::regex& digitsExpression() {
    // A function-local static is initialised on first use, and the language makes that happen once
    // even with several threads.
    static const std::regex expression("\\d+", std::regex::icase);
    return expression;
}

struct TransportWords {
    const char* key;
    const char* imageWord;
};

// A code outside the three known ones gives no words, and _configureCell then shows an empty title
// and no image instead of failing.
std::optional<TransportWords> wordsForTransport(int32_t code) {
    switch (code) {
    case kPeltoTransportWalking: return TransportWords{"Walking [Pelto ETA]", "walking"};
    case kPeltoTransportTransit: return TransportWords{"Transit [Pelto ETA]", "transit"};
    case kPeltoTransportAutomobile: return TransportWords{"Driving [Pelto ETA]", "drive"};
    default: return std::nullopt;
    }
}

const char* sizeWord() { return ku::Screen::main().variant() == ku::DeviceVariant::Compact ? "compact" : "regular"; }

// The title: the text in the base font with every run of digits in the number font.
ku::AttributedString styledTitle(const std::string& text, const ku::Font& baseFont, const ku::Font& numberFont) {
    ku::AttributedString out;
    ku::TextAttributes base{.font = baseFont, .color = ku::Color::whiteColor()};
    ku::TextAttributes number{.font = numberFont, .color = ku::Color::whiteColor()};
    size_t at = 0;
    // Walks the digit runs and copies the text between them. "1 hr 5 min" becomes four pieces: "1"
    // in the number font, " hr " in the base font, "5" in the number font and " min" as the tail.
    // The variable at marks the end of the last run, so no character is lost or repeated; empty
    // text gives an empty result.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), digitsExpression()); it != std::sregex_iterator(); ++it) {
        const size_t start = size_t(it->position());
        if (start > at) out.append(text.substr(at, start - at), base);
        out.append(it->str(), number);
        at = start + size_t(it->length());
    }
    if (at < text.size()) out.append(text.substr(at), base);
    return out;
}

}  // namespace

// ---- rows ----

ETAData ETAData::initPlaceholderWithTransportType(int32_t transportType) {
    ETAData d;
    d.placeholder_ = true;
    d.transportType_ = transportType;
    return d;
}

ETAData ETAData::initWithTransportType(int32_t transportType, double travelTime) {
    ETAData d;
    d.transportType_ = transportType;
    d.travelTime_ = travelTime;
    return d;
}

// ---- the section ----

PeltoPlaceCardETADataSource::PeltoPlaceCardETADataSource(km::MapItemPtr item) : PlaceCardSectionData(std::move(item)) {}

std::shared_ptr<PeltoPlaceCardETADataSource> PeltoPlaceCardETADataSource::initWithMapItem(const km::MapItemPtr& item) {
    auto section = std::make_shared<PeltoPlaceCardETADataSource>(item);
    section->buildFirstRows();
    return section;
}

// The lock fails when the calculation has already gone, so only a directions object that still
// exists is cancelled.
PeltoPlaceCardETADataSource::~PeltoPlaceCardETADataSource() {
    if (auto d = directions_.lock()) d->cancel();
}

void PeltoPlaceCardETADataSource::buildFirstRows() {
    etas_.clear();
    if (!mapItem()) return;
    const auto& geo = mapItem()->geoMapItem();
    // Times that came with the place are final for this section: a type without one gets no row,
    // and needsETAs_ stays false, so startETARequest does nothing. A place that carries only a
    // transit time thus shows a single row.
    for (int32_t code : {kPeltoTransportTransit, kPeltoTransportWalking, kPeltoTransportAutomobile})
        if (geo.hasTravelTimeForTransportType(code))
            etas_.push_back(ETAData::initWithTransportType(code, double(geo.travelTimeForTransportType(code))));
    if (!etas_.empty()) return;

    // Without a current location the reference point is (0, 0), as the walking rule has always
    // been judged; a result with a walking time still adds the row later.
    const auto current = km::MapsLocationManager::sharedLocationManager().currentLocation();
    kestros::location::Location here;
    here.coordinate = current ? current->coordinate : kestros::location::Coordinate{0, 0};
    const km::Coordinate hereCoordinate{here.coordinate.latitude, here.coordinate.longitude};
    // An invalid reference point counts as walkable, because no distance can be judged from it.
    // Otherwise the limit is inclusive: a place 250 km away gets a walking placeholder, while one
    // 300 km away starts with driving and transit only.
    const bool walkable = !km::isValidCoordinate(hereCoordinate) ||
                          here.distanceFrom(mapItem()->location()) <= kPeltoWalkingETAMaximumDistance;
    if (walkable) etas_.push_back(ETAData::initPlaceholderWithTransportType(kPeltoTransportWalking));
    etas_.push_back(ETAData::initPlaceholderWithTransportType(kPeltoTransportAutomobile));
    etas_.push_back(ETAData::initPlaceholderWithTransportType(kPeltoTransportTransit));
    needsETAs_ = true;
}

void PeltoPlaceCardETADataSource::startETARequest() {
    // The weak pointer doubles as the running flag: it is expired when nothing was sent or the
    // calculation is gone. After a failed answer needsETAs_ is still true, so a later call sends a
    // new request.
    if (!needsETAs_ || !directions_.expired()) return;
    km::DirectionsRequest request;
    request.source = km::MapItem::mapItemForCurrentLocation(km::MapsLocationManager::sharedLocationManager().lastLocation());
    request.destination = mapItem();
    request.transportType = km::kTransportAutomobile;
    request.additionalTransportTypes = {km::kTransportWalking, km::kTransportTransit};
    // The copy is kept before the request is moved into the directions object below; after that
    // move the local one must not be read.
    directionsRequest_ = request;

    auto directions = km::Directions::create(std::move(request));
    // Must be set before the calculation starts. An answer delivered at once on the main queue is
    // handled inside that call, and handleResult drops answers whose object is not the one held
    // here.
    directions_ = directions;
    // The completion keeps the section alive until its result is handled.
    auto self = std::static_pointer_cast<PeltoPlaceCardETADataSource>(shared_from_this());
    // Capturing the directions object strongly would make it own itself through its completion and
    // never be freed.
    std::weak_ptr<km::Directions> weakDirections = directions;  // the directions object keeps the completion
    directions->calculateETAWithCompletionHandler(
        [self, weakDirections](std::optional<km::ETAResponse> response, std::optional<kestros::Error> error) {
            auto handle = [self, weakDirections, response = std::move(response), error = std::move(error)] {
                self->handleResult(weakDirections.lock(), response, error);
            };
            // Rows and cells are main-queue state.
            if (kestros::dispatch::Queue::main()->isCurrent())
                handle();
            else
                kestros::dispatch::Queue::main()->async(std::move(handle));
        });
}

void PeltoPlaceCardETADataSource::handleResult(const std::shared_ptr<km::Directions>& directions,
                                               const std::optional<km::ETAResponse>& response,
                                               const std::optional<kestros::Error>& error) {
    // An answer of a request this section no longer waits for changes nothing.
    if (!directions || directions != directions_.lock()) return;
    // Cleared by an answer without an error, even one with no estimates, so such a place is not
    // asked about again by this section.
    if (!error) needsETAs_ = false;
    if (error) KESTROS_LOG(kestros::log::kInfo, "PeltoMaps: travel times failed: {}", error->localizedDescription());

    if (response) {
        size_t looked = 0;
        for (const auto& estimate : response->sortedETAs()) {
            if (++looked > kMaxEstimatesPerAnswer) break;
            auto row = ETAData::initWithTransportType(estimate.transportType, double(estimate.travelTimeBestEstimate));
            // A nonzero status marks the type as one that cannot reach the place; the row then
            // shows the transport's name, dimmed, instead of a time.
            row.setUnavailable(estimate.status != 0);
            auto same = std::find_if(etas_.begin(), etas_.end(),
                                     [&](const ETAData& d) { return d.transportType() == row.transportType(); });
            // The whole row is replaced, which also ends its placeholder state. A type that has no
            // row yet is added only if it is available: a far place without a walking row gains
            // one when a walking time arrives, but never a dimmed one.
            if (same != etas_.end())
                *same = row;
            else if (!row.isUnavailable())
                etas_.push_back(row);
        }
    }
    // Only the rows' cells are refreshed, through the card; the card is not reloaded.
    if (auto d = delegate())
        for (int row = 0; row < numberOfRows(); ++row)
            if (auto cell = d->cellForRowInSection(row, *this)) _configureCell(*cell, row);
    // Ends the running state, so isRequestRunning turns false even while someone else still holds
    // the directions object.
    directions_.reset();
}

std::shared_ptr<PeltoPlaceCardETADataDelegate> PeltoPlaceCardETADataSource::etaDelegate() const {
    return std::dynamic_pointer_cast<PeltoPlaceCardETADataDelegate>(delegate());
}

std::optional<std::string> PeltoPlaceCardETADataSource::title() const {
    return MapsLocalizedString("Directions PlaceCard [Pelto]");
}

ku::TableViewCellPtr PeltoPlaceCardETADataSource::cellForRow(int row, ku::TableView& tableView) {
    // The cast gives null both for an empty reuse queue and for a cell of another class, and a new
    // cell is made in either case.
    auto cell = std::dynamic_pointer_cast<km::PillLabelCell>(tableView.dequeueReusableCell(kPeltoETACellIdentifier));
    if (!cell) cell = km::PillLabelCell::create(kPeltoETACellIdentifier);
    _configureCell(*cell, row);
    return cell;
}

// Serves new, reused and visible cells alike, so it writes each property in both directions: a row
// without an image clears the old one, and an available row restores full opacity. A row outside
// the list leaves the cell as it was.
void PeltoPlaceCardETADataSource::_configureCell(ku::TableViewCell& cell, int row) const {
    if (row < 0 || size_t(row) >= etas_.size()) return;
    const ETAData& eta = etas_[size_t(row)];
    auto* pill = dynamic_cast<km::PillLabelCell*>(&cell);

    const auto words = wordsForTransport(eta.transportType());
    const bool ownTime = !eta.isPlaceholder() && !eta.isUnavailable();
    std::string text;
    if (words) {
        // Waiting and unavailable rows have no time of their own and show the transport's name, so
        // a placeholder's 0 never appears as a travel time. An infinite or undefined time becomes
        // "?" before it can reach the time formatter.
        if (!ownTime)
            text = MapsLocalizedString(words->key);
        else if (!std::isfinite(eta.travelTime()))
            text = "?";
        else
            text = PeltoStringExtras::stringWithRemainingTime(eta.travelTime(), true);
    }
    // The toolkit has no small-capital forms; the body font stands for them.
    const ku::Font baseFont = PeltoTheme::preferredFontForTextStyle(kPeltoTextStyleBody).font;
    const ku::Font numberFont = ku::Font::system(17, ku::FontWeight::Semibold);

    if (pill) {
        pill->titleLabel()->setAttributedText(styledTitle(text, baseFont, numberFont));
        ku::ImagePtr image;
        if (words) {
            // The name joins transport and device size, for example "drive-compact". The image is
            // used as a template, so the tint colour set below decides how it looks.
            auto named = VitraneExtras::_maps_imageNamedForScreen(std::string(words->imageWord) + "-" + sizeWord(),
                                                                  &ku::Screen::main());
            if (named) image = named->withRenderingMode(ku::ImageRenderingMode::AlwaysTemplate);
        }
        pill->rightImageView()->setImage(image);
        pill->rightImageView()->setTintColor(PeltoTheme::peltoBlue());
        pill->setNeedsLayout();
    }
    cell.setAlpha(eta.isUnavailable() ? 0.5 : 1.0);
    if (pill)
        pill->setSelectionStyle(eta.isUnavailable() ? km::PillLabelCell::SelectionStyle::None
                                                    : km::PillLabelCell::SelectionStyle::Default);
}

// Applies the same dimming and selection rule as _configureCell; change both together, or a row's
// look will depend on which of them ran last.
void PeltoPlaceCardETADataSource::willDisplayCell(ku::TableViewCell& cell, int row) {
    if (row < 0 || size_t(row) >= etas_.size()) return;
    const bool unavailable = etas_[size_t(row)].isUnavailable();
    cell.setAlpha(unavailable ? 0.5 : 1.0);
    if (auto* pill = dynamic_cast<km::PillLabelCell*>(&cell))
        pill->setSelectionStyle(unavailable ? km::PillLabelCell::SelectionStyle::None : km::PillLabelCell::SelectionStyle::Default);
}

bool PeltoPlaceCardETADataSource::canSelectRow(int row) const {
    return row >= 0 && size_t(row) < etas_.size() && !etas_[size_t(row)].isUnavailable();
}

void PeltoPlaceCardETADataSource::notifyDelegateForActionAtRow(int row) {
    // The same check that refuses selection also guards the index, so the row can be read without
    // a further range test.
    if (!canSelectRow(row)) return;
    const int32_t code = etas_[size_t(row)].transportType();
    if (auto d = etaDelegate()) d->placeCardSectionWantsToStartNavigationWithTransportType(*this, code);
}

}  // namespace peltomaps
