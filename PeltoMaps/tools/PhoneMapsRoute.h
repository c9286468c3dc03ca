#pragma once

// The route the phone runs guidance on: loaded from a route fixture, sent to the wrist in the geo
// types' own encoding. Its status (feedback type, step, timestamp) is the phone's and changes as
// the script says.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/Error.h"

namespace phonemaps {

class PhoneRoute {
public:
    using Bytes = std::vector<uint8_t>;

    // A fixture's bytes; an error says why they are not a route.
    static kestros::Result<std::shared_ptr<PhoneRoute>> load(std::span<const uint8_t> fixture);

    Bytes routeID() const;
    size_t stepCount() const;
    Bytes detailsData() const;
    // The status as the phone has it now.
    Bytes statusData() const;

    void setFeedbackType(int64_t type);
    void setStepID(uint32_t stepID);
    void setTimestamp(double absoluteSeconds);
    std::optional<int64_t> feedbackType() const { return feedback_; }
    std::optional<uint32_t> stepID() const { return step_; }
    std::optional<double> timestamp() const { return timestamp_; }
    // "feedback F step S timestamp T" ("none" for what the status lacks).
    std::string describeStatus() const;

    struct Impl;
    explicit PhoneRoute(std::shared_ptr<Impl> impl);

private:
    std::shared_ptr<Impl> impl_;
    std::optional<int64_t> feedback_;
    std::optional<uint32_t> step_;
    std::optional<double> timestamp_;
};

}  // namespace phonemaps
