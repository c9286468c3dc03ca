#pragma once

// The words of a step of the mirrored route on a guidance card: its instruction fitted to a font
// and width with the step's progressively shorter alternatives, the record of a step's texts,
// the one-line footer instruction, the look-up of steps by identifier and the arrival test of a
// route status. Measuring is main-thread work (fonts); the look-ups read immutable details and
// may run anywhere.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PeltoMaps/Navigation/InstructionsSignContents.h"
#include "kestros/maps/CompanionRoute.h"
#include "kestros/ui/Font.h"

namespace peltomaps {

class PeltoNavTransitShieldArtwork;

// No step, in step identifiers and indices.
inline constexpr uint32_t kNoStepIndex = kestros::maps::kGeoNoStep;

// The texts of one step.
struct GEOCompanionRouteDetailsInstructions {
    std::optional<std::string> primaryInstruction;
    std::optional<std::string> secondaryInstruction;
    std::optional<std::string> tertiaryInstruction;
    std::optional<std::string> departureInstruction;
    // The shields of the other rides of a boarding step that offers more than one.
    std::vector<std::shared_ptr<const PeltoNavTransitShieldArtwork>> alternateVehicleShields;
};

namespace PeltoNavExtras {

// The instruction of a step, and (when asked) its shorter alternatives in order: the lines of a
// transit sign, the maneuver sign text of an ordinary step, else its road name. The alternatives
// are left as they are when the step gives none.
std::optional<std::string> instructionForStep(const kestros::maps::GeoCompanionRouteDetails& details,
                                              const kestros::maps::GeoCompanionStep& step,
                                              std::vector<std::string>* shorterAlternatives);
// The sign contents of an ordinary step with a maneuver type: its geo step, its maneuver step's
// transport type, names on, and the angle of the first junction element that marks the maneuver's
// road. Null for a step without a maneuver type.
std::shared_ptr<RNVSignInstructionContents> signContentsForStep(const kestros::maps::GeoCompanionStep& step);
// The instruction, or the first of its alternatives, that fits in at most 2 lines at the font and
// width; else the one that needs the fewest lines (the earliest of equals).
std::optional<std::string> instructionForStep(const kestros::maps::GeoCompanionRouteDetails& details,
                                              const kestros::maps::GeoCompanionStep& step,
                                              const kestros::ui::Font& font, double boundingWidth);
GEOCompanionRouteDetailsInstructions instructionsForStep(const kestros::maps::GeoCompanionRouteDetails& details,
                                                         const kestros::maps::GeoCompanionStep& step,
                                                         const kestros::ui::Font& font, double boundingWidth);
// The road name of a step that has one, else the narrowest of the instruction and its
// alternatives on one line (the earliest of equals).
std::optional<std::string> instructionForFooterStep(const kestros::maps::GeoCompanionRouteDetails& details,
                                                    const kestros::maps::GeoCompanionStep& step,
                                                    const kestros::ui::Font& font);

// The lines the string takes wrapped at the width, and its width on one line, both rounded up.
// A width that is not a positive number fits nothing: the line count is then the largest value.
int64_t _linesForString(const std::string& string, const kestros::ui::Font& font, double boundingWidth);
double _widthForString(const std::string& string, const kestros::ui::Font& font);

// The fitting rule on its own, with the measure given: the instruction when it needs fewer than 3
// lines; else the first alternative that does; else the one with strictly fewest lines.
std::string _bestFittingInstruction(const std::string& instruction, const std::vector<std::string>& alternatives,
                                    const std::function<int64_t(const std::string&)>& linesFor);

// Whether the step is the very object that is last in the details' steps.
bool stepIsLast(const kestros::maps::GeoCompanionRouteDetails& details, const kestros::maps::GeoCompanionStep& step);

// The index of the first step whose identifier is not below the given one, or the last index
// when every identifier is below it. kNoStepIndex for kNoStepIndex, and for details without
// steps or no details at all.
uint32_t stepIndexWithID(const kestros::maps::GeoCompanionRouteDetails* details, uint32_t stepID);
// The step at that index; null where the index is none.
kestros::maps::GeoCompanionStepPtr stepWithID(const kestros::maps::GeoCompanionRouteDetails* details, uint32_t stepID);

// The wearer has arrived: the status has a feedback type and it is 7.
bool isArrived(const kestros::maps::GeoCompanionRouteStatus& status);

}  // namespace PeltoNavExtras

}  // namespace peltomaps
