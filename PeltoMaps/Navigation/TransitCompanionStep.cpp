/*
 * Turns the legs of a transit route into sign steps that hold plain strings. companionSteps walks
 * the legs in route order and makes one sign for a walking leg, or one for each step of another
 * leg. The constructors fetch the instruction in the sign context, and takeTexts turns its
 * formatted lines into the sign's own lists. This happens once, during construction, so a sign
 * keeps the strings and not the instruction. The arrival flag comes last, when the list is
 * complete.
 */
#include "PeltoMaps/Navigation/TransitCompanionStep.h"

#include "PeltoMaps/Navigation/TransitInstruction.h"
#include "PeltoMaps/Navigation/TransitMapsMap.h"
#include "PeltoMaps/Strings/MapsStringExtras.h"

namespace peltomaps {

namespace {

using kestros::maps::GeoComposedRoute;
using kestros::maps::GeoComposedRouteStepPtr;
using kestros::maps::GeoCompanionStep;
using kestros::maps::GeoFormattedString;

ServerFormattedString serverFormattedString(const GeoFormattedString& s) {
    ServerFormattedString out;
    out.formatString = s.formatString;
    out.formatTokens.reserve(s.formatTokens.size());
    for (const auto& t : s.formatTokens) {
        ServerFormatToken token;
        token.type = t.type;
        token.token = t.token;
        token.value1 = t.value1;
        token.value2 = t.value2;
        if (t.priceValue) token.priceValue = ServerFormatPrice{t.priceValue->currencyCode, t.priceValue->value};
        out.formatTokens.push_back(std::move(token));
    }
    return out;
}

// Signs read like the watch's other texts: clock times in the watch's own zone.
std::optional<std::string> plainText(const GeoFormattedString& s) {
    return MapsExtra::_maps_stringForServerFormattedString(serverFormattedString(s));
}

// A line that gives no text is left out, so positions can shift: if the second of three lines
// fails, the third becomes index 1. A missing list and a list whose lines all fail both end as an
// empty vector.
std::vector<std::string> plainLines(const std::optional<FormattedStringList>& lines) {
    if (!lines) return {};
    return MapsMap(*lines, [&](const GeoFormattedString& s, size_t) { return plainText(s); });
}

// Lets a null step reach the constructors: the base is then default-built and the step is not
// dereferenced.
GeoCompanionStep baseStep(const GeoComposedRouteStepPtr& step, const GeoComposedRoute& route) {
    return step ? GeoCompanionStep(*step, route) : GeoCompanionStep();
}

}  // namespace

// The base is initialised before the members, so baseStep reads the step before std::move empties
// the parameter.
GEOComposedCompanionTransitStep::GEOComposedCompanionTransitStep(GeoComposedRouteStepPtr step, const GeoComposedRoute& route,
                                                                 TransitStepIndexRange stepIndexRange)
    : GeoCompanionStep(baseStep(step, route)), step_(std::move(step)), stepIndexRange_(stepIndexRange) {
    // Stands before the null check so that a sign without a step is cleared too.
    clearManeuverSteps();
    if (!step_) return;
    if (const auto instruction = TransitStepInstruction::instructionForStep(step_, kTransitInstructionContextSign)) {
        takeTexts(*instruction);
    }
    if (step_->transportType() == kestros::maps::kGeoTransportTransit) transitArtworks_ = step_->steppingArtwork();
}

GEOComposedCompanionTransitStep::GEOComposedCompanionTransitStep(
    std::shared_ptr<const kestros::maps::GeoComposedWalkingRouteLeg> leg, const GeoComposedRoute& route,
    TransitStepIndexRange stepIndexRange, GeoComposedRouteStepPtr lastStep)
    : GeoCompanionStep(baseStep(lastStep, route)), leg_(leg), step_(std::move(lastStep)), stepIndexRange_(stepIndexRange) {
    // The texts come from the leg's first step, through the leg instruction, while the base and
    // step_ use its last step.
    clearManeuverSteps();
    if (const auto instruction = PeltoTransitExtras::transitInstructionInContext(leg, kTransitInstructionContextSign)) {
        takeTexts(*instruction);
    }
}

void GEOComposedCompanionTransitStep::takeTexts(const TransitInstruction& instruction) {
    primary_ = plainLines(instruction.majorFormattedInstruction());
    secondary_ = plainLines(instruction.minorFormattedInstruction());
    tertiary_ = plainLines(instruction.tertiaryFormattedInstruction());
    const auto& bar = instruction.departureBarInstruction();
    departureBar_ = bar ? plainText(*bar) : std::nullopt;
}

int32_t GEOComposedCompanionTransitStep::arrivalDestinationLocation() const {
    const kestros::maps::GeoComposedRouteLegPtr leg = leg_ ? leg_ : (step_ ? step_->leg() : nullptr);
    if (leg) {
        const auto steps = leg->steps();
        // Searches backwards, so with arrival information on steps 1 and 3 of a leg, step 3
        // decides. A leg without any gives 0, and step_ is not asked separately.
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            if (*it && (*it)->arrivalInfo()) return (*it)->arrivalInfo()->destinationLocation;
        }
        return 0;
    }
    return step_ && step_->arrivalInfo() ? step_->arrivalInfo()->destinationLocation : 0;
}

bool GEOComposedCompanionTransitStep::isWalking() const { return step_ && step_->isTransitWalkingRouteStep(); }

namespace PeltoTransitExtras {

std::vector<kestros::maps::GeoCompanionStepPtr> companionSteps(const GeoComposedRoute& route) {
    std::vector<kestros::maps::GeoCompanionStepPtr> out;
    // Only transit routes have signs; a drive or walk keeps its details' own steps, which carry
    // the maneuvers and road names a composed step lacks.
    if (!route.isTransit()) return out;
    // Kept in the concrete type because setIsArrivalStep is not reachable through the base
    // pointers that are returned.
    std::vector<std::shared_ptr<GEOComposedCompanionTransitStep>> signs;
    for (const auto& leg : route.legs()) {
        if (!leg) continue;
        if (leg->asWalkingLeg()) {
            auto lastStep = leg->lastStep();
            if (!lastStep || signs.size() >= kestros::maps::kMaxCompanionSteps) continue;
            auto walkingLeg = std::dynamic_pointer_cast<const kestros::maps::GeoComposedWalkingRouteLeg>(leg);
            // The range spans the whole leg: a start index of 4 and a count of 3 give {4, 3},
            // steps 4 to 6.
            signs.push_back(std::make_shared<GEOComposedCompanionTransitStep>(
                std::move(walkingLeg), route, TransitStepIndexRange{leg->startStepIndex(), leg->stepCount()},
                std::move(lastStep)));
            continue;
        }
        for (const auto& step : leg->steps()) {
            if (!step || signs.size() >= kestros::maps::kMaxCompanionSteps) continue;
            signs.push_back(
                std::make_shared<GEOComposedCompanionTransitStep>(step, route, TransitStepIndexRange{step->stepIndex(), 1}));
        }
    }
    if (!signs.empty()) signs.back()->setIsArrivalStep(true);
    out.assign(signs.begin(), signs.end());
    return out;
}

}  // namespace PeltoTransitExtras

}  // namespace peltomaps
