/*
 * Turns a route fixture into the encoded details and status that are sent out. Loading parses and
 * checks the fixture, and the constructor copies whatever feedback type, step and timestamp its
 * status has into optional fields. The setters change only those fields; statusData lays them over
 * the parsed status each time it is asked. The details stay as loaded.
 */
#include "PeltoMaps/tools/PhoneMapsRoute.h"

#include <fmt/format.h>

#include "kestros/maps/CompanionRoute.h"
#include "kestros/maps/GuidanceRouteFixture.h"

namespace phonemaps {

using kestros::maps::GeoCompanionRouteDetails;
using kestros::maps::GeoCompanionRouteStatus;

// Defined here so that the header needs none of the map types.
struct PhoneRoute::Impl {
    std::shared_ptr<const GeoCompanionRouteDetails> details;
    GeoCompanionRouteStatus status;
};

PhoneRoute::PhoneRoute(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {
    const auto& s = impl_->status;
    if (s.hasFeedbackType()) feedback_ = s.feedbackType();
    if (s.hasStepID()) step_ = s.stepID();
    if (s.hasTimestamp()) timestamp_ = s.timestamp();
}

kestros::Result<std::shared_ptr<PhoneRoute>> PhoneRoute::load(std::span<const uint8_t> fixture) {
    auto parsed = kestros::maps::GuidanceRouteFixture::parse(
        std::string_view(reinterpret_cast<const char*>(fixture.data()), fixture.size()));
    if (!parsed) return parsed.error();
    // statusData puts this identifier on every status, so a route without one is refused before an
    // object exists.
    if (parsed->details.routeID().empty())
        return kestros::Error("PhoneMapsErrorDomain", 1, "the route has no identifier, which the watch needs");
    auto impl = std::make_shared<Impl>();
    impl->details = std::make_shared<const GeoCompanionRouteDetails>(std::move(parsed->details));
    impl->status = std::move(parsed->status);
    return std::make_shared<PhoneRoute>(std::move(impl));
}

PhoneRoute::Bytes PhoneRoute::routeID() const { return impl_->details->routeID(); }
size_t PhoneRoute::stepCount() const { return impl_->details->steps().size(); }
PhoneRoute::Bytes PhoneRoute::detailsData() const { return impl_->details->data(); }

PhoneRoute::Bytes PhoneRoute::statusData() const {
    // Working on a copy leaves the parsed status as loaded. A field that is unset here keeps
    // whatever the fixture gave.
    GeoCompanionRouteStatus s = impl_->status.copy();
    s.setRouteID(impl_->details->routeID());
    if (feedback_) s.setFeedbackType(int32_t(*feedback_));
    // The phone's current step is the one the watch shows.
    if (step_) {
        s.setStepID(*step_);
        s.setEffectiveStepID(*step_);
    }
    if (timestamp_) s.setTimestamp(*timestamp_);
    return s.data();
}

void PhoneRoute::setFeedbackType(int64_t type) { feedback_ = type; }
void PhoneRoute::setStepID(uint32_t stepID) { step_ = stepID; }
void PhoneRoute::setTimestamp(double absoluteSeconds) { timestamp_ = absoluteSeconds; }

// With feedback 8, no step and timestamp 60.5 this gives "feedback 8 step none timestamp 60.5".
std::string PhoneRoute::describeStatus() const {
    return fmt::format("feedback {} step {} timestamp {}", feedback_ ? std::to_string(*feedback_) : "none",
                       step_ ? std::to_string(*step_) : "none", timestamp_ ? fmt::format("{:.1f}", *timestamp_) : "none");
}

}  // namespace phonemaps
