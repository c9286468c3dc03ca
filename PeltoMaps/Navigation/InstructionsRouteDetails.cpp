/*
 * Turns a guidance step into the words shown for it. The base instructionForStep takes a transit
 * step's own lines, a maneuver's sign contents or, failing both, the road name, and can also hand
 * out shorter alternatives. The overload with a font chooses among these by line count, the footer
 * by width. instructionsForStep gathers a step's texts, and the shields for boarding, into one
 * record, while the index helpers find a step in the details by its id.
 */
#include "PeltoMaps/Navigation/InstructionsRouteDetails.h"

#include <cmath>
#include <limits>

#include "PeltoMaps/Navigation/Artwork.h"
#include "PeltoMaps/Navigation/InstructionsSignContents.h"
#include "PeltoMaps/Navigation/TransitCompanionStep.h"
#include "PeltoMaps/Navigation/TransitMapsMap.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Text.h"

namespace peltomaps::PeltoNavExtras {

namespace {

using kestros::maps::GeoCompanionRouteDetails;
using kestros::maps::GeoCompanionStep;
using kestros::ui::Font;

// A junction road that the maneuver's wording depends on: kind 2 with flag 4.
constexpr uint32_t kJunctionKindManeuverRoad = 2;
// Tested as a bit, so other flags may be set beside it: 5 and 6 pass, 3 does not.
constexpr uint8_t kJunctionFlagManeuverAngle = 4;
// The boarding maneuver of a transit trip step.
constexpr int32_t kTransitManeuverBoard = 3;
// The size of the alternate shields' artwork.
constexpr int64_t kAlternateShieldArtworkSize = kTransitArtworkSizeRouteStep;

// No count can exceed this, so without a usable width no alternative compares as shorter and the
// full instruction is kept.
constexpr int64_t kLinesForNoFit = std::numeric_limits<int64_t>::max();

}  // namespace

// Null tells instructionForStep to fall back to the road name. Only the first matching junction
// element supplies the angle; later matches are not looked at.
std::shared_ptr<RNVSignInstructionContents> signContentsForStep(const GeoCompanionStep& step) {
    const auto* maneuver = step.maneuverStep();
    if (!maneuver || !maneuver->hasManeuverType()) return nullptr;
    auto contents = RNVSignInstructionContents::contentsWithStep(step.geoStep(), maneuver->transportType, true);
    for (const auto& element : maneuver->junctionElements) {
        if (element.kind() == kJunctionKindManeuverRoad && (element.flags() & kJunctionFlagManeuverAngle)) {
            contents->setJunctionAngle(element.angle());
            break;
        }
    }
    return contents;
}

std::optional<std::string> instructionForStep(const GeoCompanionRouteDetails& details, const GeoCompanionStep& step,
                                              std::vector<std::string>* shorterAlternatives) {
    if (const auto* transit = asTransitStep(&step)) {
        std::vector<std::string> lines = transit->primaryInstructions();
        size_t k = 0;
        // Pairs the lines by position and drops surplus secondaries. Primaries A, B, C with
        // secondaries x, y become "A\nx", "B\ny" and "C"; the first is returned and the other two
        // become the alternatives.
        for (const auto& secondary : transit->secondaryInstructions()) {
            if (k >= lines.size()) break;
            lines[k] = lines[k] + "\n" + secondary;
            ++k;
        }
        if (lines.empty()) return std::nullopt;
        // With a single line the caller's vector is left as it was, so it should be passed in
        // empty.
        if (shorterAlternatives && lines.size() >= 2) {
            *shorterAlternatives = std::vector<std::string>(lines.begin() + 1, lines.end());
        }
        return lines.front();
    }
    if (const auto contents = signContentsForStep(step)) return contents->instructionWithShorterAlternatives(shorterAlternatives);
    return step.roadName();
}

int64_t _linesForString(const std::string& string, const Font& font, double boundingWidth) {
    if (!std::isfinite(boundingWidth) || boundingWidth <= 0) return kLinesForNoFit;
    kestros::ui::text::LayoutOptions options;
    options.font = font;
    options.maxWidth = boundingWidth;
    const auto layout = kestros::ui::text::layout(string, options);
    const double lineHeight = kestros::ui::text::lineHeight(font);
    // A font without a line height cannot be divided by: count the laid-out lines instead.
    if (!std::isfinite(lineHeight) || lineHeight <= 0) return int64_t(layout.lines.size());
    // Rounds up, so a partly used line counts in full: a height of 41 with a line height of 20
    // gives 3.
    return int64_t(std::ceil(layout.size.height / lineHeight));
}

// Widths are rounded up, so 80.2 and 80.9 both give 81 and tie; the footer then keeps the earlier
// text.
double _widthForString(const std::string& string, const Font& font) {
    kestros::ui::text::LayoutOptions options;
    options.font = font;
    return std::ceil(kestros::ui::text::layout(string, options).size.width);
}

// Up to two lines are accepted at once. Otherwise an alternative must be strictly shorter than the
// best so far, and the search ends at the first that needs fewer than three lines. If the
// instruction takes 4 lines and the alternatives 4, 3, 2 and 1, the first is skipped, the 3 and
// then the 2 are taken, and the last is never measured.
std::string _bestFittingInstruction(const std::string& instruction, const std::vector<std::string>& alternatives,
                                    const std::function<int64_t(const std::string&)>& linesFor) {
    int64_t bestLines = linesFor(instruction);
    if (bestLines < 3) return instruction;
    const std::string* best = &instruction;
    for (const auto& alternative : alternatives) {
        const int64_t lines = linesFor(alternative);
        if (lines >= bestLines) continue;
        best = &alternative;
        bestLines = lines;
        if (lines < 3) break;
    }
    return *best;
}

std::optional<std::string> instructionForStep(const GeoCompanionRouteDetails& details, const GeoCompanionStep& step,
                                              const Font& font, double boundingWidth) {
    std::vector<std::string> alternatives;
    const auto instruction = instructionForStep(details, step, &alternatives);
    if (!instruction) return std::nullopt;
    return _bestFittingInstruction(*instruction, alternatives, [&](const std::string& s) {
        return _linesForString(s, font, boundingWidth);
    });
}

GEOCompanionRouteDetailsInstructions instructionsForStep(const GeoCompanionRouteDetails& details,
                                                         const GeoCompanionStep& step, const Font& font,
                                                         double boundingWidth) {
    GEOCompanionRouteDetailsInstructions record;
    const auto* transit = asTransitStep(&step);
    if (!transit) {
        record.primaryInstruction = instructionForStep(details, step, font, boundingWidth);
        return record;
    }
    // Transit texts take the last entry of each list, whereas instructionForStep returns the
    // first, and they are not fitted to the font or width. An empty list leaves its field unset.
    auto last = [](const std::vector<std::string>& v) -> std::optional<std::string> {
        if (v.empty()) return std::nullopt;
        return v.back();
    };
    record.primaryInstruction = last(transit->primaryInstructions());
    record.secondaryInstruction = last(transit->secondaryInstructions());
    record.tertiaryInstruction = last(transit->tertiaryInstructions());
    record.departureInstruction = transit->departureBarInstruction();
    // A boarding step with a choice of rides shows the other rides' shields.
    const auto& composed = transit->step();
    if (!composed || !composed->isTransitTripRouteStep() || composed->maneuver() != kTransitManeuverBoard) return record;
    const auto tripLeg = composed->tripLeg();
    if (!tripLeg || tripLeg->rideOptionsCount() < 2) return record;
    auto& artworks = PeltoTransitArtworkManager::sharedInstance();
    for (const auto& item : tripLeg->clusteredVehicleItems()) {
        const auto shields = MapsMap(item.routeDetailArtworks, [&](const kestros::maps::GeoArtworkDataSource& source, size_t) {
            return artworks.loadedArtworkForArtworkDataSource(source, kAlternateShieldArtworkSize);
        });
        // The shields of all items go into one flat list in item order, with nothing marking where
        // one ride ends.
        record.alternateVehicleShields.insert(record.alternateVehicleShields.end(), shields.begin(), shields.end());
    }
    return record;
}

std::optional<std::string> instructionForFooterStep(const GeoCompanionRouteDetails& details,
                                                    const GeoCompanionStep& step, const Font& font) {
    if (step.hasRoadName()) return step.roadName();
    std::vector<std::string> alternatives;
    const auto instruction = instructionForStep(details, step, &alternatives);
    if (!instruction) return std::nullopt;
    // Points into instruction or alternatives, which both outlive the loop; the return makes a
    // copy.
    const std::string* narrowest = &*instruction;
    double narrowestWidth = _widthForString(*instruction, font);
    for (const auto& alternative : alternatives) {
        const double width = _widthForString(alternative, font);
        if (width < narrowestWidth) {
            narrowest = &alternative;
            narrowestWidth = width;
        }
    }
    return *narrowest;
}

// Compares addresses, not contents, so the step must be the very object held by the details; an
// equal copy is not the last.
bool stepIsLast(const GeoCompanionRouteDetails& details, const GeoCompanionStep& step) {
    return !details.steps().empty() && details.steps().back().get() == &step;
}

// Takes the first step whose id is not below the one asked for, which relies on ids rising along
// the route. With ids 10, 20 and 30, asking for 20 gives index 1, 25 gives 2, and 35, past the
// end, also gives 2. Null entries are passed over in the search.
uint32_t stepIndexWithID(const GeoCompanionRouteDetails* details, uint32_t stepID) {
    if (stepID == kNoStepIndex || !details || details->steps().empty()) return kNoStepIndex;
    const auto& steps = details->steps();
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i] && steps[i]->stepID() >= stepID) return uint32_t(i);
    }
    return uint32_t(steps.size() - 1);
}

kestros::maps::GeoCompanionStepPtr stepWithID(const GeoCompanionRouteDetails* details, uint32_t stepID) {
    const uint32_t index = stepIndexWithID(details, stepID);
    // Null details always yield kNoStepIndex, so this test must come before details is
    // dereferenced.
    if (index == kNoStepIndex || index >= details->steps().size()) return nullptr;
    return details->steps()[index];
}

bool isArrived(const kestros::maps::GeoCompanionRouteStatus& status) {
    // The type counts only when the status carries one, so a status without feedback is not an
    // arrival.
    return status.hasFeedbackType() && status.feedbackType() == kestros::maps::kGeoFeedbackArrived;
}

}  // namespace peltomaps::PeltoNavExtras
