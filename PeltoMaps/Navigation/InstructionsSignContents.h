#pragma once

// The sign text of an ordinary guidance step: the maneuver's words with the step's road,
// intersection, toward and destination names, and a list of progressively shorter wordings down
// to the bare maneuver word, for cards too narrow for the full text. The junction angle, when
// set, sharpens a turn's words ("Bear left", "Turn left", "Make a sharp left").

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/maps/CompanionRoute.h"

namespace peltomaps {

class RNVSignInstructionContents {
public:
    // The contents for the step. Without names only the maneuver's own words are used.
    static std::shared_ptr<RNVSignInstructionContents> contentsWithStep(const kestros::maps::GeoStep& step,
                                                                        int32_t transportType, bool useNames);
    RNVSignInstructionContents(kestros::maps::GeoStep step, int32_t transportType, bool useNames)
        : step_(std::move(step)), transportType_(transportType), useNames_(useNames) {}

    // Degrees, signed; the turn's sharpness is read from its size.
    const std::optional<int32_t>& junctionAngle() const { return junctionAngle_; }
    void setJunctionAngle(int32_t angle) { junctionAngle_ = angle; }

    // The longest wording; the shorter ones, longest first and each different from the one
    // before, go to alternatives when asked. Nothing for a step without a maneuver type.
    std::optional<std::string> instructionWithShorterAlternatives(std::vector<std::string>* alternatives) const;

    const kestros::maps::GeoStep& step() const { return step_; }
    int32_t transportType() const { return transportType_; }
    bool useNames() const { return useNames_; }

private:
    kestros::maps::GeoStep step_;
    int32_t transportType_ = 0;
    bool useNames_ = true;
    std::optional<int32_t> junctionAngle_;
};

}  // namespace peltomaps
