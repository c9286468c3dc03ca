#pragma once

// The picture of one guidance step: a maneuver arrow on a disc, a road shield, a transit line's
// artwork, a start or destination pin, or the proceed-to-route glyph, in three step sizes and for
// the current and the future steps; also the transport badge, the user-location marker a step
// asks for and whether a step is the route status's current one. Main thread only (drawing).
//
// Step sizes: 0 the guidance card's large picture, 1 the step list's, -1 the small guidance one.
// Every finished picture is its content size plus a shadow margin, with the content at an offset:
//   size  content (smaller / larger device)  glyph   margin  offset
//    0    46 x 46 / 49 x 49                  26.6    10      5
//    1    26 x 26 / 28 x 28                  22.4    10      5
//   -1    26 x 26 / 28 x 28                  15.12    6      3

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestros/maps/CompanionRoute.h"
#include "kestros/maps/ManeuverArtwork.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Geometry.h"
#include "kestros/ui/Image.h"

namespace peltomaps {

inline constexpr int64_t kStepImageSizeLarge = 0;
inline constexpr int64_t kStepImageSizeList = 1;
inline constexpr int64_t kStepImageSizeSmall = -1;

// The maneuver types the pictures single out.
inline constexpr int32_t kManeuverTypeProceedToRoute = 17;
inline constexpr int32_t kManeuverTypeArrive = 18;
inline constexpr int32_t kManeuverTypeArriveOnLeft = 33;
inline constexpr int32_t kManeuverTypeArriveOnRight = 34;
// A plain continue step (the continue picture).
inline constexpr int32_t kManeuverTypeContinue = 3;

// The alphas of pictures of steps that are not current.
inline constexpr double kFutureProceedAlpha = 0.62;
inline constexpr float kFutureProceedBackgroundAlpha = 0.857142806f;
inline constexpr double kFutureShieldAlpha = 0.8;
inline constexpr double kFutureArrowAlpha = 0.5;
inline constexpr double kProceedBackgroundAlpha = 0.14;

// The content size of a step size in points (0 x 0 for an unknown size), on the current device.
kestros::ui::Size PLMStepImageContentSize(int64_t stepSize);
// The arrow glyph's height, rounded to the main screen's scale (0 for an unknown size).
double PLMStepArrowGlyphHeight(int64_t stepSize);
// The colour of a junction's other roads: the step list's for size 1, guidance's otherwise.
kestros::ui::Color PLMStepArrowJunctionColor(int64_t stepSize);
// The rectangle scaled, keeping its proportion, to fit the bounds and centred on them. A
// rectangle or bounds without area gives the bounds' centre with zero size.
kestros::ui::Rect _CGRectAspectFitInRect(const kestros::ui::Rect& rect, const kestros::ui::Rect& bounds);

// What of a step picks its picture: read once from the step (stepImageInputsForStep), so the
// drawing below works the same for the companion steps of every route.
struct StepImageInputs {
    std::optional<uint32_t> stepID;
    // The maneuver step, when the step has one.
    bool hasManeuverStep = false;
    std::optional<int32_t> maneuverType;
    std::optional<int32_t> junctionType;
    std::vector<kestros::maps::GeoJunctionElement> junctionElements;
    // The kind of step: walk, drive or ferry (at most one).
    bool hasWalkStep = false;
    bool hasDriveStep = false;
    bool hasFerryStep = false;
    int32_t drivingSide = 0;                 // of the drive step
    std::optional<int64_t> shieldType;       // of the drive step
    std::string shieldText;                  // of the drive step
    // A transit step of a composed route.
    bool isTransitStep = false;
    bool isTransitArrival = false;
    int32_t arrivalDestinationLocation = 0;  // of the leg's arrival: 1 and 2 pick the arrival side
    std::optional<kestros::maps::GeoArtworkDataSource> transitArtwork;  // its first artwork
};

namespace PeltoNavExtras {

// ---- the step's picture ----
kestros::ui::ImagePtr imageOfSize(const StepImageInputs& step, int64_t stepSize, bool isCurrent);
// The picture of a plain continue step (a drive step of maneuver type 3).
kestros::ui::ImagePtr continueImageOfSize(int64_t stepSize, bool isCurrent);
// 2 for a walk step, 1 for a drive step, the fallback for a ferry step, else 0.
int64_t userLocationMarkerMode(const StepImageInputs& step, int64_t fallback);
// Whether the status's effective step is this step (the route is not consulted). A transit sign
// always counts as current.
bool isCurrentStepInRoute(const StepImageInputs& step, std::optional<uint32_t> effectiveStepID);

// The same for the platform's companion steps (an app transit step included).
StepImageInputs stepImageInputsForStep(const kestros::maps::GeoCompanionStep& step);
kestros::ui::ImagePtr imageOfSize(const kestros::maps::GeoCompanionStep& step, int64_t stepSize, bool isCurrent);
kestros::ui::ImagePtr continueImageOfSize(const kestros::maps::GeoCompanionStep& step, int64_t stepSize,
                                          bool isCurrent);
int64_t userLocationMarkerMode(const kestros::maps::GeoCompanionStep& step, int64_t fallback);
bool isCurrentStepInRoute(const kestros::maps::GeoCompanionStep& step,
                          const kestros::maps::GeoCompanionRouteDetails* route,
                          const kestros::maps::GeoCompanionRouteStatus* status);

// ---- building blocks ----
// The arrow, h x h for the step size's glyph height; the visual centre goes in as (h/2, h/2) and
// comes out where the arrow's own middle lies.
kestros::ui::ImagePtr _arrowImageForStepSize(const StepImageInputs& step, int64_t stepSize,
                                             kestros::ui::Point* visualCenter);
// The road shield (or a transit step's line artwork) and the rectangle it is drawn into.
kestros::ui::ImagePtr _shieldOfSize(const StepImageInputs& step, int64_t stepSize, kestros::ui::Rect* contentRect);
kestros::ui::Rect _centeredContentRectForStepImageSize(int64_t stepSize, kestros::ui::Size visualSize);
// Mode 0 small blue, 1 large blue, 2 small grey, 3 large grey; drawn once per process. nullptr
// for another mode.
kestros::ui::ImagePtr _arrowBackgroundImageForStepMode(int64_t mode);
// Drawn once per process for sizes -1 and 0; nullptr for any other size.
kestros::ui::ImagePtr _proceedBackgroundImageForStepSize(int64_t stepSize);
kestros::ui::ImagePtr _proceedBackgroundImageOfSize(kestros::ui::Size size);
// The maneuver types that show the road's shield rather than an arrow.
bool _prefersShieldImage(const StepImageInputs& step);

// ---- image class methods ----
// The transport type's badge: its glyph on the large blue disc.
kestros::ui::ImagePtr imageForTransportType(int32_t transportType);
// The badge glyph's asset: "walking" (type 2), "transit" (1) or "drive", in the form of the device
// ("-compact" on the smaller, "-regular" on the larger).
std::string _transportTypeGlyphName(int32_t transportType);
kestros::ui::Rect centeredContentRectForImageSize(kestros::ui::Size imageSize, kestros::ui::Size visualSize,
                                                  double shaddowPadding);
kestros::ui::ImagePtr arrowBackgroundImageWithSize(kestros::ui::Size size, kestros::ui::Color gradientTopColor,
                                                   kestros::ui::Color gradientBottomColor);

}  // namespace PeltoNavExtras

}  // namespace peltomaps
