#pragma once

// The map framework's guidance pictures, drawn headless with the toolkit's drawing: maneuver
// arrows (with the other roads of a junction), highway shields from the renderer's shield
// manager, and transit line artwork. Every function returns nullptr when it has nothing to draw
// (an unknown shield or size, a zero or non-finite size or scale). Main thread only, like every
// drawing of the toolkit.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestros/maps/CompanionRoute.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Geometry.h"
#include "kestros/ui/Image.h"

namespace kestros::maps {

// ---- maneuver arrows ----

// The proportions of a guidance arrow, as fractions of the picture's side.
struct GuidanceManeuverMetrics {
    double stemWidth = 0.15;         // the arrow's line
    double headLength = 0.28;        // the arrow head, along the line
    double headWidth = 0.46;         // the arrow head, across the line
    double junctionWidth = 0.11;     // the other roads of a junction
    double roundaboutRadius = 0.19;  // the ring of a roundabout
    double arrivalDotRadius = 0.12;  // the destination of an arrival

    // The metrics guidance uses everywhere.
    static const GuidanceManeuverMetrics& defaultGuidanceMetrics();
};

// The maneuver types whose arrows the drawing knows apart (the route's numbering). Any other
// type draws a straight arrow.
namespace ManeuverType {
inline constexpr int32_t kNone = 0;
inline constexpr int32_t kLeftTurn = 1;
inline constexpr int32_t kRightTurn = 2;
inline constexpr int32_t kStraightAhead = 3;
inline constexpr int32_t kUTurn = 4;
inline constexpr int32_t kFollowRoad = 5;
inline constexpr int32_t kEnterRoundabout = 6;
inline constexpr int32_t kExitRoundabout = 7;
inline constexpr int32_t kOffRamp = 11;
inline constexpr int32_t kOnRamp = 12;
inline constexpr int32_t kEndOfRoute = 16;
inline constexpr int32_t kProceedToRoute = 17;
inline constexpr int32_t kArrive = 18;
inline constexpr int32_t kKeepLeft = 20;
inline constexpr int32_t kKeepRight = 21;
inline constexpr int32_t kArriveOnLeft = 33;
inline constexpr int32_t kArriveOnRight = 34;
}  // namespace ManeuverType

// Driving sides: 0 traffic on the right, 1 on the left (a U-turn and a roundabout turn the other way).
inline constexpr int32_t kDrivingSideRight = 0;
inline constexpr int32_t kDrivingSideLeft = 1;

// The maneuver's arrow, white by convention, on a transparent square picture of the size (points)
// at the scale. The visual centre, in and out, is where the picture's eye lands: the drawing sets
// it to the middle of the arrow's own extent, so that a caller can centre the arrow rather than
// the square. nullptr for a size or scale that is not finite and above zero.
ui::ImagePtr drawManeuverArrow(int32_t maneuverType, int32_t drivingSide, const GuidanceManeuverMetrics& metrics,
                               ui::Color arrowColor, ui::Color junctionColor, ui::Point* visualCenter,
                               ui::Size size, double scale);

// The same arrow with the junction's other roads (at their angles, in degrees clockwise from
// straight ahead) drawn behind it in the junction colour. The road the maneuver takes (kind 2
// with flag 4) is not drawn as another road: its angle bends a left or right turn instead, so a
// slight or sharp turn looks so. nullptr
// when there is no element to draw (the caller then draws the plain arrow) or for a bad size.
ui::ImagePtr drawJunctionArrow(int32_t junctionType, int32_t maneuverType, int32_t drivingSide,
                               const GeoJunctionElement* elements, size_t elementCount,
                               const GuidanceManeuverMetrics& metrics, ui::Size size, double scale,
                               ui::Color arrowColor, ui::Color junctionColor, ui::Point* visualCenter);

// ---- shields ----

// Colours a caller may ask a shield in (none: the shield type's own).
struct ShieldColors {
    ui::Color fill;
    ui::Color text;
};

// One shield type's artwork at a size, ready to carry a text.
class ShieldArtwork {
public:
    ShieldArtwork(int64_t shieldType, size_t textLength, double contentScale, int32_t size);

    int64_t shieldType() const { return shieldType_; }
    double contentScale() const { return contentScale_; }
    // The rendered picture's size in points: wider for longer texts.
    ui::Size renderedSize() const { return size_; }
    // The shield with the text in its panel, at the content scale (nullptr when it cannot be drawn).
    ui::ImagePtr renderWithText(const std::string& text) const;
    // Where the shield's own centre (the middle of its text panel) lies in the rendered picture,
    // in points: a pointed shield's centre sits above the picture's middle.
    ui::Point renderedShieldCenter() const;

private:
    int64_t shieldType_;
    double contentScale_;
    int shape_;
    ui::Size size_;
    double panelHeight_;
};
using ShieldArtworkPtr = std::shared_ptr<const ShieldArtwork>;

// Artwork sizes: 0 the step list's, 2 small guidance, 3 large guidance.
inline constexpr int32_t kShieldArtworkSizeList = 0;
inline constexpr int32_t kShieldArtworkSizeSmall = 2;
inline constexpr int32_t kShieldArtworkSizeLarge = 3;

class ShieldManager {
public:
    static ShieldManager& sharedInstance();

    // The artwork of a shield type for a text of that length (in characters). nullptr for a
    // negative shield type, a size other than 0, 2 or 3, or a scale that is not above zero.
    // Idiom, feature type and variant are accepted as the renderer takes them; only idiom 0,
    // feature type 1 and variant 0 (the wrist's road shields) are drawn.
    ShieldArtworkPtr artworkForShieldType(int64_t shieldType, size_t textLength, double contentScale, int32_t size,
                                          int32_t idiom, const std::optional<ShieldColors>& colors,
                                          int32_t featureType, int32_t variant) const;
};

// ---- transit artwork ----

// A transit line's artwork from its data source, in sizes 0-3 (heights 14, 16, 14 and 24 points;
// 1 is a step's line shield): the line's badge in its colour with its name when the shield data
// has a text and a colour (hex "1E7F3C" or decimal "0,92,170"), else the mode symbol of the icon data, else nullptr; nullptr too for another size or a scale that is not above zero.
ui::ImagePtr renderTransitArtwork(const GeoArtworkDataSource& source, int32_t size, double scale);

}  // namespace kestros::maps
