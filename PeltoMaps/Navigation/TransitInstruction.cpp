/*
 * Selects the server-formatted lines of a transit step or walking leg for one context and stores
 * them for reading. A subclass first stores its step or leg, then its constructor calls
 * _fillInInstructions. That method asks instructionSetsForInstructionType for candidate sets, kind
 * by kind, and keeps the first usable list. The sets come from virtual methods, which is why the
 * subclass and not the base starts the filling. The uncertain-arrival texts take a separate path
 * through the localized table and use none of these lists.
 */
#include "PeltoMaps/Navigation/TransitInstruction.h"

#include "PeltoMaps/Foundation/MapsLocalizedString.h"
#include "kestros/bundle/Bundle.h"

namespace peltomaps {

namespace {

using kestros::maps::GeoFormattedString;
using kestros::maps::GeoInstructionSet;
using kestros::maps::GeoTransitInstruction;

// Any context but the sign's selects the list instruction, so callers must rule out the spoken
// context first. The result refers into the set, which has to outlive it.
const std::optional<GeoTransitInstruction>& instructionOfContext(const GeoInstructionSet& set, int32_t context) {
    return context == kTransitInstructionContextSign ? set.transitSignInstruction : set.transitListInstruction;
}

const std::vector<GeoFormattedString>& linesOfType(const GeoTransitInstruction& instruction, int32_t type) {
    switch (type) {
        case kTransitInstructionTypeMajor: return instruction.commands;
        case kTransitInstructionTypeMinor: return instruction.details;
        default: return instruction.notices;
    }
}

}  // namespace

// Without a main bundle the caller gets the same not-found text as for a missing key, so both
// cases read alike.
std::string LorvexLocalizedString(std::string_view key) {
    auto bundle = kestros::bundle::Bundle::main();
    if (!bundle) return kMapsLocalizedStringNotFound;
    return bundle->localizedString(key, kMapsLocalizedStringNotFound, "Lorvex");
}

// ---- TransitInstruction ----

std::string TransitInstruction::instructionForUncertainArrivalToStationStep(const kestros::maps::GeoComposedRouteStep& step,
                                                                            int32_t context) {
    // Decided before any name is looked up, so the spoken text does not depend on the stop or the
    // route.
    if (context == kTransitInstructionContextSpoken) return LorvexLocalizedString(kUncertainArrivalSpokenKey);
    std::optional<std::string> name;
    if (const auto stop = step.originStop()) {
        const auto route = step.composedRoute();
        const auto station = route ? route->stationForStop(*stop) : std::nullopt;
        // The stop's own name is read only when the route gives no station for it.
        name = station ? station->bestName() : stop->bestName();
    }
    // An empty name counts as no name, which keeps a blank out of the formatted sentence.
    if (name && !name->empty()) {
        return MapsFormat(LorvexLocalizedString(kUncertainArrivalWithStationNameKey), {*name});
    }
    return LorvexLocalizedString(kUncertainArrivalNoStationNameKey);
}

const std::optional<FormattedStringList>& TransitInstruction::formattedInstructionForType(int32_t type) const {
    // The method returns a reference, so the empty answer for an unknown kind needs an object that
    // outlives the call.
    static const std::optional<FormattedStringList> none;
    switch (type) {
        case kTransitInstructionTypeMajor: return major_;
        case kTransitInstructionTypeMinor: return minor_;
        case kTransitInstructionTypeTertiary: return tertiary_;
        default: return none;
    }
}

// An override adds a candidate ahead of the step's own set and does not replace it. With an
// override for kind 1 only, kind 1 gets two sets to try, while kinds 0 and 2 get just the step's
// own. An override entry without instructions adds nothing.
std::vector<GeoInstructionSet> TransitInstruction::instructionSetsForInstructionType(int32_t type) const {
    std::vector<GeoInstructionSet> sets;
    if (const auto* overrides = overridenInstructionsMapping()) {
        const auto it = overrides->find(type);
        if (it != overrides->end() && it->second.instructions) sets.push_back(*it->second.instructions);
    }
    if (auto own = instructionSet()) sets.push_back(std::move(*own));
    return sets;
}

// Each kind is settled separately, so the major lines may come from an override and the minor
// lines from the step's own set. Lines of two sets are not mixed within one kind. In the spoken
// context the three lists stay unset.
void TransitInstruction::_fillInInstructions() {
    if (context_ == kTransitInstructionContextSign || context_ == kTransitInstructionContextList) {
        for (int32_t type : {kTransitInstructionTypeMajor, kTransitInstructionTypeMinor, kTransitInstructionTypeTertiary}) {
            std::optional<FormattedStringList> chosen;
            for (const auto& set : instructionSetsForInstructionType(type)) {
                const auto& instruction = instructionOfContext(set, context_);
                if (!instruction) continue;
                FormattedStringList lines;
                for (const auto& line : linesOfType(*instruction, type)) {
                    // Lines with an empty format string are dropped: of one empty and one filled
                    // line, only the filled one is kept.
                    if (!line.formatString.empty()) lines.push_back(line);
                }
                // A set whose lines were all empty does not end the search; the next set is tried.
                // If none has a line, chosen stays unset, so a list filled here is never present
                // but empty.
                if (!lines.empty()) {
                    chosen = std::move(lines);
                    break;
                }
            }
            if (type == kTransitInstructionTypeMajor) major_ = std::move(chosen);
            else if (type == kTransitInstructionTypeMinor) minor_ = std::move(chosen);
            else tertiary_ = std::move(chosen);
        }
    }
    // These two texts are read from the step's or leg's own set in every context; overrides do not
    // affect them.
    const auto own = instructionSet();
    departureBar_ = own ? own->departureBar : std::nullopt;
    countStops_ = own ? own->countStops : std::nullopt;
}

// ---- TransitStepInstruction ----

std::shared_ptr<TransitStepInstruction> TransitStepInstruction::instructionForStep(kestros::maps::GeoComposedRouteStepPtr step,
                                                                                   int32_t context) {
    return instructionForStep(std::move(step), {}, context);
}

std::shared_ptr<TransitStepInstruction> TransitStepInstruction::instructionForStep(kestros::maps::GeoComposedRouteStepPtr step,
                                                                                   TransitInstructionOverrides overrides,
                                                                                   int32_t context) {
    return std::make_shared<TransitStepInstruction>(std::move(step), std::move(overrides), context);
}

// The filling must wait for the constructor body. While the base is being constructed, virtual
// calls would reach the base's empty answers, and step_ and overrides_ would not exist yet.
TransitStepInstruction::TransitStepInstruction(kestros::maps::GeoComposedRouteStepPtr step,
                                               TransitInstructionOverrides overrides, int32_t context)
    : TransitInstruction(context), step_(std::move(step)), overrides_(std::move(overrides)) {
    _fillInInstructions();
}

std::optional<std::string> TransitStepInstruction::destinationName() const {
    const auto route = step_ ? step_->composedRoute() : nullptr;
    return route ? route->destinationDisplayName() : std::nullopt;
}

// A null step gives no set, so only overrides can then supply lines.
std::optional<GeoInstructionSet> TransitStepInstruction::instructionSet() const {
    return step_ ? step_->instructions() : std::nullopt;
}

std::optional<std::string> TransitStepInstruction::timeZoneForFormattedString() const {
    return step_ ? step_->timeZone() : std::nullopt;
}

// ---- TransitWalkingLegInstruction ----

std::shared_ptr<TransitWalkingLegInstruction> TransitWalkingLegInstruction::instructionForWalkingLeg(
    std::shared_ptr<const kestros::maps::GeoComposedWalkingRouteLeg> leg, int32_t context) {
    return std::make_shared<TransitWalkingLegInstruction>(std::move(leg), context);
}

TransitWalkingLegInstruction::TransitWalkingLegInstruction(std::shared_ptr<const kestros::maps::GeoComposedWalkingRouteLeg> leg,
                                                           int32_t context)
    : TransitInstruction(context), leg_(std::move(leg)) {
    _fillInInstructions();
}

// Only the leg's first step is consulted. If it is missing or is not a transit walking step, there
// is no set, and as this class has no overrides, its lists stay unset.
std::optional<GeoInstructionSet> TransitWalkingLegInstruction::instructionSet() const {
    const auto first = leg_ ? leg_->firstStep() : nullptr;
    if (!first || !first->isTransitWalkingRouteStep()) return std::nullopt;
    return first->instructions();
}

// Needs only a first step, of whatever kind, unlike instructionSet.
std::optional<std::string> TransitWalkingLegInstruction::timeZoneForFormattedString() const {
    const auto first = leg_ ? leg_->firstStep() : nullptr;
    return first ? first->timeZone() : std::nullopt;
}

// ---- the composed route's extensions ----

namespace PeltoTransitExtras {

// Filters out ordinary steps, which instructionForStep does not do: that factory makes an
// instruction even for a null step.
std::shared_ptr<TransitStepInstruction> transitInstructionInContext(const kestros::maps::GeoComposedRouteStepPtr& step,
                                                                    int32_t context) {
    if (!step || step->kind() == kestros::maps::GeoComposedRouteStepKind::Ordinary) return nullptr;
    return TransitStepInstruction::instructionForStep(step, context);
}

// A non-null result does not promise any lines; callers have to look at the lists themselves.
std::shared_ptr<TransitWalkingLegInstruction> transitInstructionInContext(
    const std::shared_ptr<const kestros::maps::GeoComposedWalkingRouteLeg>& leg, int32_t context) {
    if (!leg) return nullptr;
    return TransitWalkingLegInstruction::instructionForWalkingLeg(leg, context);
}

}  // namespace PeltoTransitExtras

}  // namespace peltomaps
