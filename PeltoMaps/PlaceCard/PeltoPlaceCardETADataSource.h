#pragma once

// The travel-time section of the place card: one row per transport type with the time it takes
// from the wearer's location to the card's place. Times come with the place itself or from one
// estimate request to the directions service (driving, walking and transit in one go). A row
// whose transport type cannot reach the place is dimmed and ignores taps; a tap on any other row
// (a waiting one included) asks the delegate to start guidance with that transport type.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/maps/Directions.h"
#include "kestros/maps/PlaceCard.h"

namespace peltomaps {

// Transport codes of the card, its travel times and the guidance requests.
inline constexpr int32_t kPeltoTransportAutomobile = 0;
inline constexpr int32_t kPeltoTransportTransit = 1;
inline constexpr int32_t kPeltoTransportWalking = 2;

// Places farther than this from the wearer start without a walking row.
inline constexpr double kPeltoWalkingETAMaximumDistance = 250000.0;  // metres
inline constexpr char kPeltoETACellIdentifier[] = "ETALabelCell";

// One row of the section.
class ETAData {
public:
    // A row waiting for its estimate (time 0, available).
    static ETAData initPlaceholderWithTransportType(int32_t transportType);
    // A row with a known time (available).
    static ETAData initWithTransportType(int32_t transportType, double travelTime);

    int32_t transportType() const { return transportType_; }
    double travelTime() const { return travelTime_; }
    bool isPlaceholder() const { return placeholder_; }
    bool isUnavailable() const { return unavailable_; }
    void setUnavailable(bool u) { unavailable_ = u; }

private:
    bool placeholder_ = false;
    bool unavailable_ = false;
    int32_t transportType_ = 0;
    double travelTime_ = 0;
};

class PeltoPlaceCardETADataSource;

// What the section asks of its card: the cell of a row (to refresh it) and the start of guidance.
class PeltoPlaceCardETADataDelegate : public virtual kestros::maps::PlaceCardSectionDelegate {
public:
    virtual void placeCardSectionWantsToStartNavigationWithTransportType(PeltoPlaceCardETADataSource& section,
                                                                         int32_t transportType) = 0;
};

class PeltoPlaceCardETADataSource : public kestros::maps::PlaceCardSectionData {
public:
    // initWithMapItem: with its first rows (see the .cpp); the map framework's shared location
    // manager gives the wearer's current location for the 250 km walking rule.
    static std::shared_ptr<PeltoPlaceCardETADataSource> initWithMapItem(const kestros::maps::MapItemPtr& item);
    ~PeltoPlaceCardETADataSource() override;

    // Sends the estimate request when the section still needs one and none runs.
    void startETARequest();

    // The delegate is the section delegate, seen as the ETA delegate (none when it is not one).
    std::shared_ptr<PeltoPlaceCardETADataDelegate> etaDelegate() const;

    std::optional<std::string> title() const override;
    int numberOfRows() const override { return int(etas_.size()); }
    kestros::ui::TableViewCellPtr cellForRow(int row, kestros::ui::TableView& tableView) override;
    void willDisplayCell(kestros::ui::TableViewCell& cell, int row) override;
    void notifyDelegateForActionAtRow(int row) override;
    bool canSelectRow(int row) const override;
    std::string className() const override { return "PeltoPlaceCardETADataSource"; }

    void _configureCell(kestros::ui::TableViewCell& cell, int row) const;

    // Read-only views for the card and the tests.
    const std::vector<ETAData>& etas() const { return etas_; }
    bool needsETAs() const { return needsETAs_; }
    bool isRequestRunning() const { return !directions_.expired(); }
    const std::optional<kestros::maps::DirectionsRequest>& directionsRequest() const { return directionsRequest_; }

    explicit PeltoPlaceCardETADataSource(kestros::maps::MapItemPtr item);

private:
    void buildFirstRows();
    void handleResult(const std::shared_ptr<kestros::maps::Directions>& directions,
                      const std::optional<kestros::maps::ETAResponse>& response, const std::optional<kestros::Error>& error);

    bool needsETAs_ = false;
    std::vector<ETAData> etas_;
    std::optional<kestros::maps::DirectionsRequest> directionsRequest_;
    // The running calculation keeps its directions object alive, and that object keeps the
    // completion, which keeps this section: held weakly here, so that nothing goes round in a circle
    // when an answer never comes.
    std::weak_ptr<kestros::maps::Directions> directions_;
};

}  // namespace peltomaps
