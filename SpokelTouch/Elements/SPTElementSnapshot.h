#pragma once

// The five aspects of an element frozen at one moment, to be compared later with the live
// element (SPTElement::differenceAspectMask) after the application has changed it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "SpokelTouch/Elements/SPTElement.h"

namespace spokeltouch {

class SPTElementSnapshot {
public:
    static SPTElementSnapshotPtr create(std::optional<std::string> label, std::optional<std::string> value,
                                        uint64_t traits, SPTRange rowRange, SPTRect frame);

    const std::optional<std::string>& label() const { return label_; }
    const std::optional<std::string>& value() const { return value_; }
    uint64_t traits() const { return traits_; }
    SPTRange rowRange() const { return rowRange_; }
    SPTRect frame() const { return frame_; }
    // "SPTElementSnapshot<0x...>. Label:... Value:... traits:... frame:{{x, y}, {w, h}}"
    std::string description() const;

    SPTElementSnapshot(std::optional<std::string> label, std::optional<std::string> value, uint64_t traits,
                       SPTRange rowRange, SPTRect frame);

private:
    const std::optional<std::string> label_;
    const std::optional<std::string> value_;
    const uint64_t traits_;
    const SPTRange rowRange_;
    const SPTRect frame_;
};

}  // namespace spokeltouch
