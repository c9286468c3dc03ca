#pragma once

// Guidance as the paired phone describes it: the route details (the route's steps, its line, its
// ends and, for a transit route, the legs, stops and ride options a composed route is built from)
// and the route status (where guidance stands). Both travel as protocol-buffer records of our own
// layout (field numbers in CompanionRoute.cpp), read by the rules of kestros::pb: unknown fields
// are skipped, truncated or garbage bytes decode to none, and every list is capped so that data
// from the phone cannot make a record of unbounded size.
//
// The values are plain and copyable; a holder that hands them to readers on other queues shares
// them as std::shared_ptr<const T> and builds a new value for every change (a details value with
// its steps replaced is a changed copy). A step is shared by pointer because the app derives its
// own kinds of step from GeoCompanionStep.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/maps/GeoRecords.h"
#include "kestros/pb/Wire.h"

namespace kestros::maps {

class GeoComposedRoute;
class GeoComposedRouteStep;

// A place as route details carry it (the geo services' map item storage).
using GeoMapItemStorage = MapItemStorage;

// No step, in step identifiers and indices.
inline constexpr uint32_t kGeoNoStep = 0x7FFFFFFF;

// Route status feedback types the wrist tells apart.
enum GeoFeedbackType : int32_t {
    kGeoFeedbackNone = 0,            // no guidance feedback
    kGeoFeedbackGuidanceStarted = 1, // set on the wrist when guidance starts
    kGeoFeedbackArrived = 7,
    kGeoFeedbackPreview = 8,
};

// The geo services' transport types.
enum GeoTransportType : int32_t {
    kGeoTransportAutomobile = 0,
    kGeoTransportTransit = 1,
    kGeoTransportWalking = 2,
};

// Bounds of what decoded details and status may hold.
inline constexpr size_t kMaxCompanionDataBytes = 8u << 20;
inline constexpr size_t kMaxCompanionSteps = 2000;
inline constexpr size_t kMaxCompanionCoordinates = 200000;  // doubles (100000 points)
inline constexpr size_t kMaxJunctionElements = 32;
inline constexpr size_t kMaxRideIndices = 64;
inline constexpr size_t kMaxTransitLegs = 256;
inline constexpr size_t kMaxRideOptions = 16;
inline constexpr size_t kMaxTransitStops = 1000;
inline constexpr size_t kMaxArtworks = 16;
inline constexpr size_t kMaxFormattedStrings = 32;  // per instruction list
inline constexpr size_t kMaxFormatTokens = 32;      // per formatted string
// Texts (names, instructions, shield texts) are laid out on the main thread: a longer one makes
// the record fail to decode rather than stall a guidance card.
inline constexpr size_t kMaxCompanionTextBytes = 1024;
inline constexpr size_t kMaxRouteIDBytes = 256;

// ---------------------------------------------------------------------------------------------
// Steps of driving and walking routes.

// One road of a junction, as the maneuver-arrow drawing takes it: 16 bytes, a signed 32-bit angle
// at byte 0, a 32-bit kind at byte 8 and a flag byte at byte 12 (little-endian).
struct GeoJunctionElement {
    std::array<uint8_t, 16> bytes{};

    static GeoJunctionElement make(int32_t angle, uint32_t kind, uint8_t flags);
    int32_t angle() const;
    uint32_t kind() const;
    uint8_t flags() const;
    bool operator==(const GeoJunctionElement&) const = default;
};

enum class GeoCompanionManeuverKind : int32_t { Walk = 1, Drive = 2, Ferry = 3 };

// The maneuver of a step: a walk, drive or ferry step. Driving side and shield belong to drive
// steps only.
struct GeoCompanionManeuverStep {
    GeoCompanionManeuverKind kind = GeoCompanionManeuverKind::Drive;
    std::optional<int32_t> maneuverType;
    int32_t transportType = kGeoTransportAutomobile;
    std::optional<int32_t> junctionType;
    std::vector<GeoJunctionElement> junctionElements;
    std::optional<int32_t> drivingSide;
    std::optional<int32_t> shieldType;
    std::optional<std::string> shieldText;

    bool hasManeuverType() const { return maneuverType.has_value(); }
    bool hasJunctionType() const { return junctionType.has_value(); }
    size_t junctionElementsCount() const { return junctionElements.size(); }
    bool hasShieldType() const { return shieldType.has_value(); }
    bool operator==(const GeoCompanionManeuverStep&) const = default;
};

// The route step a companion step came from, as the sign texts read it.
struct GeoStep {
    std::optional<int32_t> maneuverType;
    int32_t transportType = kGeoTransportAutomobile;
    std::optional<std::string> roadName;
    std::optional<std::string> intersectionName;
    std::optional<std::string> towardName;
    std::optional<std::string> destinationName;
    std::optional<std::string> exitNumber;
    std::optional<int32_t> junctionType;
    std::vector<GeoJunctionElement> junctionElements;
    std::optional<int32_t> drivingSide;
    double distance = 0;      // metres from the previous maneuver
    double expectedTime = 0;  // seconds
};

// One step of the route details.
class GeoCompanionStep {
public:
    struct Fields {
        std::optional<uint32_t> stepID;
        std::optional<std::string> roadName;
        std::optional<std::string> intersectionName;
        std::optional<std::string> towardName;
        std::optional<std::string> destinationName;
        std::optional<std::string> exitNumber;
        double distance = 0;      // metres from the previous maneuver to this one
        double expectedTime = 0;  // seconds
        // Index of the first point (not double) of the step in the details' coordinates.
        std::optional<uint32_t> startCoordinateIndex;
        std::optional<GeoCompanionManeuverStep> maneuverStep;
        bool operator==(const Fields&) const = default;
    };

    GeoCompanionStep() = default;
    explicit GeoCompanionStep(Fields fields) : f_(std::move(fields)) {}
    // The base of a step that stands for a step of a composed route: its identifier, transport
    // and coordinates come from the composed step.
    GeoCompanionStep(const GeoComposedRouteStep& step, const GeoComposedRoute& route);
    virtual ~GeoCompanionStep() = default;

    const Fields& fields() const { return f_; }

    bool hasStepID() const { return f_.stepID.has_value(); }
    uint32_t stepID() const { return f_.stepID.value_or(0); }
    bool hasRoadName() const { return f_.roadName.has_value(); }
    const std::optional<std::string>& roadName() const { return f_.roadName; }
    double distance() const { return f_.distance; }
    double expectedTime() const { return f_.expectedTime; }

    // The walk, drive or ferry step; null when there is none.
    const GeoCompanionManeuverStep* maneuverStep() const { return f_.maneuverStep ? &*f_.maneuverStep : nullptr; }
    bool hasWalkStep() const { return hasKind(GeoCompanionManeuverKind::Walk); }
    bool hasDriveStep() const { return hasKind(GeoCompanionManeuverKind::Drive); }
    bool hasFerryStep() const { return hasKind(GeoCompanionManeuverKind::Ferry); }
    const GeoCompanionManeuverStep* walkStep() const { return kindStep(GeoCompanionManeuverKind::Walk); }
    const GeoCompanionManeuverStep* driveStep() const { return kindStep(GeoCompanionManeuverKind::Drive); }
    const GeoCompanionManeuverStep* ferryStep() const { return kindStep(GeoCompanionManeuverKind::Ferry); }

    // The route step this one came from.
    GeoStep geoStep() const;

    // The wire form of the base fields (what a subclass adds is not sent).
    void writeTo(pb::Writer& w) const;
    bool readFrom(std::span<const uint8_t> bytes);

protected:
    Fields& mutableFields() { return f_; }
    void clearManeuverSteps() { f_.maneuverStep.reset(); }

private:
    bool hasKind(GeoCompanionManeuverKind k) const { return f_.maneuverStep && f_.maneuverStep->kind == k; }
    const GeoCompanionManeuverStep* kindStep(GeoCompanionManeuverKind k) const { return hasKind(k) ? &*f_.maneuverStep : nullptr; }
    Fields f_;
};
using GeoCompanionStepPtr = std::shared_ptr<const GeoCompanionStep>;

// ---------------------------------------------------------------------------------------------
// What a transit route's details carry: the composed route's legs and steps as the phone sends
// them (GeoComposedRoute builds its objects from these).

struct GeoFormatPrice {
    std::string currencyCode;
    double value = 0;
    bool operator==(const GeoFormatPrice&) const = default;
};

// A token of a server-formatted string (a number, distance, time, duration, frequency or price
// the device formats).
struct GeoFormatToken {
    int32_t type = 0;
    std::string token;  // the exact text of the token within the format string
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    std::optional<GeoFormatPrice> priceValue;
    bool operator==(const GeoFormatToken&) const = default;
};

struct GeoFormattedString {
    std::string formatString;
    std::vector<GeoFormatToken> formatTokens;
    bool operator==(const GeoFormattedString&) const = default;
};

// The lines of one kind of transit instruction (on the guidance sign, or in the step list).
struct GeoTransitInstruction {
    std::vector<GeoFormattedString> commands;  // major lines
    std::vector<GeoFormattedString> details;   // minor lines
    std::vector<GeoFormattedString> notices;   // tertiary lines
    bool operator==(const GeoTransitInstruction&) const = default;
};

struct GeoInstructionSet {
    std::optional<GeoTransitInstruction> transitSignInstruction;
    std::optional<GeoTransitInstruction> transitListInstruction;
    std::optional<GeoFormattedString> departureBar;
    std::optional<GeoFormattedString> countStops;
    bool operator==(const GeoInstructionSet&) const = default;
};

struct GeoShieldDataSource {
    std::string shieldText;
    std::string shieldColorString;
    int64_t shieldType = 0;
    bool operator==(const GeoShieldDataSource&) const = default;
};

struct GeoIconDataSource {
    uint32_t cartoID = 0;
    uint32_t defaultTransitType = 0;
    bool operator==(const GeoIconDataSource&) const = default;
};

// What a transit line's artwork is drawn from.
struct GeoArtworkDataSource {
    int32_t artworkSourceType = 0;
    std::optional<GeoShieldDataSource> shieldDataSource;
    std::optional<GeoIconDataSource> iconDataSource;
    bool hasRoutingIncidentBadge = false;
    bool operator==(const GeoArtworkDataSource&) const = default;
};

struct GeoTransitStation {
    uint64_t muid = 0;
    std::optional<std::string> name;
    const std::optional<std::string>& bestName() const { return name; }
    bool operator==(const GeoTransitStation&) const = default;
};

struct GeoTransitStop {
    uint64_t muid = 0;
    std::optional<uint64_t> stationID;
    std::optional<std::string> name;
    const std::optional<std::string>& bestName() const { return name; }
    bool operator==(const GeoTransitStop&) const = default;
};

// Where the wearer arrives: 0 unknown, 1 at the station, 2 at the stop.
struct GeoTransitArrivalInfo {
    int32_t destinationLocation = 0;
    bool operator==(const GeoTransitArrivalInfo&) const = default;
};

// One ride of a transit trip leg the wearer can choose (a line and its departures).
struct GeoTransitRideOption {
    std::optional<std::string> lineName;
    std::vector<GeoArtworkDataSource> routeDetailArtworks;
    // Replaces the boarding step's instructions while this ride is selected.
    std::optional<GeoInstructionSet> boardingInstructions;
    std::optional<double> departureTime;  // seconds since 2001
    bool operator==(const GeoTransitRideOption&) const = default;
};

enum class GeoComposedRouteLegKind : int32_t { Driving = 0, Walking = 1, TransitTrip = 2, Other = 3 };
enum class GeoComposedRouteStepKind : int32_t { Ordinary = 0, TransitTrip = 1, TransitWalking = 2, TransitStation = 3 };

struct GeoCompanionTransitLeg {
    GeoComposedRouteLegKind kind = GeoComposedRouteLegKind::Walking;
    uint32_t startStepIndex = 0;
    uint32_t stepCount = 0;
    std::vector<GeoTransitRideOption> rideOptions;  // transit trip legs only
    uint32_t selectedRideOptionIndex = 0;
    bool operator==(const GeoCompanionTransitLeg&) const = default;
};

struct GeoCompanionTransitStep {
    GeoComposedRouteStepKind kind = GeoComposedRouteStepKind::TransitTrip;
    std::optional<uint32_t> stepID;
    int32_t transportType = kGeoTransportTransit;
    int32_t maneuver = 0;
    std::optional<GeoInstructionSet> instructions;
    std::optional<std::string> timeZone;  // zone name, e.g. "Europe/Helsinki"
    std::vector<GeoArtworkDataSource> steppingArtwork;
    std::optional<uint64_t> originStopID;
    std::optional<GeoTransitArrivalInfo> arrivalInfo;
    std::optional<uint32_t> startCoordinateIndex;
    double distance = 0;
    bool operator==(const GeoCompanionTransitStep&) const = default;
};

struct GeoCompanionTransitRoute {
    std::vector<GeoCompanionTransitLeg> legs;
    std::vector<GeoCompanionTransitStep> steps;
    std::vector<GeoTransitStop> stops;
    std::vector<GeoTransitStation> stations;
    bool operator==(const GeoCompanionTransitRoute&) const = default;
};

// ---------------------------------------------------------------------------------------------

class GeoCompanionRouteDetails {
public:
    GeoCompanionRouteDetails() = default;

    // The details encoded in data; none for empty data or data that does not decode.
    static std::shared_ptr<GeoCompanionRouteDetails> initWithData(std::span<const uint8_t> data);
    std::vector<uint8_t> data() const;

    const std::vector<uint8_t>& routeID() const { return routeID_; }
    void setRouteID(std::vector<uint8_t> id) { routeID_ = std::move(id); }
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }
    bool canNavigate() const { return canNavigate_; }
    void setCanNavigate(bool v) { canNavigate_ = v; }
    int32_t transportType() const { return transportType_; }
    void setTransportType(int32_t t) { transportType_ = t; }
    bool isSyntheticRoute() const { return synthetic_; }
    void setIsSyntheticRoute(bool v) { synthetic_ = v; }
    std::optional<double> distance() const { return distance_; }  // metres
    void setDistance(std::optional<double> d) { distance_ = d; }
    std::optional<double> expectedTime() const { return expectedTime_; }  // seconds
    void setExpectedTime(std::optional<double> t) { expectedTime_ = t; }

    bool hasOrigin() const { return origin_.has_value(); }
    const std::optional<GeoMapItemStorage>& origin() const { return origin_; }
    void setOrigin(std::optional<GeoMapItemStorage> o) { origin_ = std::move(o); }
    bool hasDestination() const { return destination_.has_value(); }
    const std::optional<GeoMapItemStorage>& destination() const { return destination_; }
    void setDestination(std::optional<GeoMapItemStorage> d) { destination_ = std::move(d); }

    const std::vector<GeoCompanionStepPtr>& steps() const { return steps_; }
    void setSteps(std::vector<GeoCompanionStepPtr> steps) { steps_ = std::move(steps); }

    // Latitude and longitude alternating; coordinatesCount() counts the doubles.
    const std::vector<double>& coordinates() const { return coordinates_; }
    size_t coordinatesCount() const { return coordinates_.size(); }
    void setCoordinates(std::vector<double> c) { coordinates_ = std::move(c); }

    // The composed data of a transit route; none for other routes.
    const std::optional<GeoCompanionTransitRoute>& transitRoute() const { return transit_; }
    void setTransitRoute(std::optional<GeoCompanionTransitRoute> t) { transit_ = std::move(t); }

    void writeTo(pb::Writer& w) const;
    bool readFrom(std::span<const uint8_t> bytes);

private:
    std::vector<uint8_t> routeID_;
    std::optional<std::string> name_;
    bool canNavigate_ = false;
    int32_t transportType_ = kGeoTransportAutomobile;
    bool synthetic_ = false;
    std::optional<double> distance_;
    std::optional<double> expectedTime_;
    std::optional<GeoMapItemStorage> origin_;
    std::optional<GeoMapItemStorage> destination_;
    std::vector<GeoCompanionStepPtr> steps_;
    std::vector<double> coordinates_;
    std::optional<GeoCompanionTransitRoute> transit_;
};
using GeoCompanionRouteDetailsPtr = std::shared_ptr<const GeoCompanionRouteDetails>;

class GeoCompanionRouteStatus {
public:
    GeoCompanionRouteStatus() = default;
    static GeoCompanionRouteStatus initWithRouteID(std::vector<uint8_t> routeID);

    // The status encoded in data; none for empty data or data that does not decode.
    static std::shared_ptr<GeoCompanionRouteStatus> initWithData(std::span<const uint8_t> data);
    std::vector<uint8_t> data() const;
    GeoCompanionRouteStatus copy() const { return *this; }

    const std::vector<uint8_t>& routeID() const { return routeID_; }
    void setRouteID(std::vector<uint8_t> id) { routeID_ = std::move(id); }

    bool hasFeedbackType() const { return feedbackType_.has_value(); }
    int32_t feedbackType() const { return feedbackType_.value_or(kGeoFeedbackNone); }
    void setFeedbackType(int32_t t) { feedbackType_ = t; }
    void clearFeedbackType() { feedbackType_.reset(); }

    bool hasStepID() const { return stepID_.has_value(); }
    uint32_t stepID() const { return stepID_.value_or(0); }
    void setStepID(uint32_t id) { stepID_ = id; }

    bool hasEffectiveStepID() const { return effectiveStepID_.has_value(); }
    uint32_t effectiveStepID() const { return effectiveStepID_.value_or(kGeoNoStep); }
    void setEffectiveStepID(uint32_t id) { effectiveStepID_ = id; }
    void clearEffectiveStepID() { effectiveStepID_.reset(); }

    // Seconds since 1 January 2001.
    bool hasTimestamp() const { return timestamp_.has_value(); }
    double timestamp() const { return timestamp_.value_or(0); }
    void setTimestamp(double t) { timestamp_ = t; }

    // The chosen ride option per transit trip leg; empty stands for none.
    const std::vector<uint32_t>& selectedRideIndices() const { return selectedRideIndices_; }
    size_t selectedRideIndexsCount() const { return selectedRideIndices_.size(); }
    uint32_t selectedRideIndexAtIndex(size_t i) const { return i < selectedRideIndices_.size() ? selectedRideIndices_[i] : 0; }
    void setSelectedRideIndices(std::vector<uint32_t> v) { selectedRideIndices_ = std::move(v); }

    // Progress along the route.
    std::optional<uint32_t> routeCoordinateIndex() const { return routeCoordinateIndex_; }  // in points
    void setRouteCoordinateIndex(std::optional<uint32_t> i) { routeCoordinateIndex_ = i; }
    std::optional<double> distanceToManeuver() const { return distanceToManeuver_; }  // metres
    void setDistanceToManeuver(std::optional<double> d) { distanceToManeuver_ = d; }
    std::optional<double> remainingDistance() const { return remainingDistance_; }  // metres
    void setRemainingDistance(std::optional<double> d) { remainingDistance_ = d; }
    std::optional<double> remainingTime() const { return remainingTime_; }  // seconds
    void setRemainingTime(std::optional<double> t) { remainingTime_ = t; }

    // Guidance runs: a feedback type other than none and preview.
    bool isNavigating() const { return hasFeedbackType() && feedbackType() != kGeoFeedbackNone && feedbackType() != kGeoFeedbackPreview; }
    bool isPreviewingNavigation() const { return hasFeedbackType() && feedbackType() == kGeoFeedbackPreview; }

    void writeTo(pb::Writer& w) const;
    bool readFrom(std::span<const uint8_t> bytes);
    bool operator==(const GeoCompanionRouteStatus&) const = default;

private:
    std::vector<uint8_t> routeID_;
    std::optional<int32_t> feedbackType_;
    std::optional<uint32_t> stepID_;
    std::optional<uint32_t> effectiveStepID_;
    std::optional<double> timestamp_;
    std::vector<uint32_t> selectedRideIndices_;
    std::optional<uint32_t> routeCoordinateIndex_;
    std::optional<double> distanceToManeuver_;
    std::optional<double> remainingDistance_;
    std::optional<double> remainingTime_;
};
using GeoCompanionRouteStatusPtr = std::shared_ptr<const GeoCompanionRouteStatus>;

}  // namespace kestros::maps
