#pragma once

// The texts of a transit step or walking leg for one context: the server-formatted lines of the
// step's instruction set that the guidance sign or the step list shows, with an optional override
// per kind of line, and the uncertain-arrival texts of the "Lorvex" table. An instruction is
// filled once when it is made and then only read; it may be made on any queue.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/maps/ComposedRoute.h"

namespace peltomaps {

// Contexts of transit texts.
inline constexpr int32_t kTransitInstructionContextSpoken = 0;
inline constexpr int32_t kTransitInstructionContextSign = 1;
inline constexpr int32_t kTransitInstructionContextList = 2;

// Kinds of line: the index of the three lists.
inline constexpr int32_t kTransitInstructionTypeMajor = 0;     // the command lines
inline constexpr int32_t kTransitInstructionTypeMinor = 1;     // the detail lines
inline constexpr int32_t kTransitInstructionTypeTertiary = 2;  // the notice lines

// The keys of the uncertain-arrival texts in the "Lorvex" table.
inline constexpr char kUncertainArrivalSpokenKey[] = "Transit_Instructions_UncertainArrivalWithNoStationName_Spoken";
inline constexpr char kUncertainArrivalWithStationNameKey[] = "Transit_Instructions_UncertainArrivalWithStationName";
inline constexpr char kUncertainArrivalNoStationNameKey[] = "Transit_Instructions_UncertainArrivalWithNoStationName";

// The entry of key in the app's "Lorvex" table; "localized string not found" when it is missing.
std::string LorvexLocalizedString(std::string_view key);

using FormattedStringList = std::vector<kestros::maps::GeoFormattedString>;

// An alternative instruction set for one kind of line.
struct TransitInstructionOverride {
    std::optional<kestros::maps::GeoInstructionSet> instructions;
};
using TransitInstructionOverrides = std::map<int32_t, TransitInstructionOverride>;

class TransitInstruction {
public:
    explicit TransitInstruction(int32_t context) : context_(context) {}
    virtual ~TransitInstruction() = default;

    // The arrival at the origin stop of a step whose exact place is unknown: the spoken text for
    // context 0, else the text with the name of the stop's station (or of the stop itself), or
    // without a name when neither has one.
    static std::string instructionForUncertainArrivalToStationStep(const kestros::maps::GeoComposedRouteStep& step,
                                                                   int32_t context);

    // The list of a kind of line; nothing for a list that was not filled or an unknown kind.
    const std::optional<FormattedStringList>& formattedInstructionForType(int32_t type) const;
    // The instruction sets that lines of a kind are taken from, in order: the override's, then
    // the step's own.
    std::vector<kestros::maps::GeoInstructionSet> instructionSetsForInstructionType(int32_t type) const;
    // Instructions are filled when they are made; there is nothing to refresh.
    void refreshInstructionStrings() {}

    const std::optional<FormattedStringList>& majorFormattedInstruction() const { return major_; }
    const std::optional<FormattedStringList>& minorFormattedInstruction() const { return minor_; }
    const std::optional<FormattedStringList>& tertiaryFormattedInstruction() const { return tertiary_; }
    void setMajorFormattedInstruction(std::optional<FormattedStringList> v) { major_ = std::move(v); }
    void setMinorFormattedInstruction(std::optional<FormattedStringList> v) { minor_ = std::move(v); }
    void setTertiaryFormattedInstruction(std::optional<FormattedStringList> v) { tertiary_ = std::move(v); }
    const std::optional<kestros::maps::GeoFormattedString>& departureBarInstruction() const { return departureBar_; }
    const std::optional<kestros::maps::GeoFormattedString>& countStopsFormattedString() const { return countStops_; }
    void setDepartureBarInstruction(std::optional<kestros::maps::GeoFormattedString> v) { departureBar_ = std::move(v); }
    void setCountStopsFormattedString(std::optional<kestros::maps::GeoFormattedString> v) { countStops_ = std::move(v); }
    bool locallyGeneratedInstructions() const { return locallyGenerated_; }
    void setLocallyGeneratedInstructions(bool v) { locallyGenerated_ = v; }
    int32_t context() const { return context_; }

    // What the subclasses answer: the instruction set, the overrides and the time zone of the
    // formatted strings' times (a zone name).
    virtual std::optional<kestros::maps::GeoInstructionSet> instructionSet() const { return std::nullopt; }
    virtual const TransitInstructionOverrides* overridenInstructionsMapping() const { return nullptr; }
    virtual std::optional<std::string> timeZoneForFormattedString() const { return std::nullopt; }

protected:
    // Fills the lists for the context from the instruction sets; the subclasses call it once
    // their own fields are in place.
    void _fillInInstructions();

private:
    bool locallyGenerated_ = false;
    int32_t context_ = 0;
    std::optional<FormattedStringList> major_;
    std::optional<FormattedStringList> minor_;
    std::optional<FormattedStringList> tertiary_;
    std::optional<kestros::maps::GeoFormattedString> departureBar_;
    std::optional<kestros::maps::GeoFormattedString> countStops_;
};

class TransitStepInstruction : public TransitInstruction {
public:
    static std::shared_ptr<TransitStepInstruction> instructionForStep(kestros::maps::GeoComposedRouteStepPtr step,
                                                                      int32_t context);
    static std::shared_ptr<TransitStepInstruction> instructionForStep(kestros::maps::GeoComposedRouteStepPtr step,
                                                                      TransitInstructionOverrides overrides,
                                                                      int32_t context);
    TransitStepInstruction(kestros::maps::GeoComposedRouteStepPtr step, TransitInstructionOverrides overrides,
                           int32_t context);

    // The navigation display name of the destination of the step's route.
    std::optional<std::string> destinationName() const;
    const kestros::maps::GeoComposedRouteStepPtr& step() const { return step_; }

    std::optional<kestros::maps::GeoInstructionSet> instructionSet() const override;
    const TransitInstructionOverrides* overridenInstructionsMapping() const override { return &overrides_; }
    std::optional<std::string> timeZoneForFormattedString() const override;

private:
    kestros::maps::GeoComposedRouteStepPtr step_;
    TransitInstructionOverrides overrides_;
};

class TransitWalkingLegInstruction : public TransitInstruction {
public:
    static std::shared_ptr<TransitWalkingLegInstruction> instructionForWalkingLeg(
        std::shared_ptr<const kestros::maps::GeoComposedWalkingRouteLeg> leg, int32_t context);
    TransitWalkingLegInstruction(std::shared_ptr<const kestros::maps::GeoComposedWalkingRouteLeg> leg, int32_t context);

    const std::shared_ptr<const kestros::maps::GeoComposedWalkingRouteLeg>& walkingLeg() const { return leg_; }

    // The instructions of the leg's first step when it is a transit walking step.
    std::optional<kestros::maps::GeoInstructionSet> instructionSet() const override;
    std::optional<std::string> timeZoneForFormattedString() const override;

private:
    std::shared_ptr<const kestros::maps::GeoComposedWalkingRouteLeg> leg_;
};

// The transit instruction of a composed step (none when the step is no transit step) and of a
// walking leg, for a context.
namespace PeltoTransitExtras {
std::shared_ptr<TransitStepInstruction> transitInstructionInContext(const kestros::maps::GeoComposedRouteStepPtr& step,
                                                                    int32_t context);
std::shared_ptr<TransitWalkingLegInstruction> transitInstructionInContext(
    const std::shared_ptr<const kestros::maps::GeoComposedWalkingRouteLeg>& leg, int32_t context);
}  // namespace PeltoTransitExtras

}  // namespace peltomaps
