#pragma once

#include <memory>
#include <set>
#include <string>

#include "kestros/lks/Fabric.h"

namespace kestros::lks {

// How one endpoint reaches its fabric: directly in process, or through a hub connection.
struct Endpoint::Uplink {
    virtual ~Uplink();
    virtual Status send(const std::set<std::string>& destinations, Envelope envelope) = 0;
    virtual void detach() = 0;
    virtual bool connected() const = 0;
};

namespace detail {
// Joins the hub as endpoint's device; answers once the hub took the device or refused it.
Result<std::unique_ptr<Endpoint::Uplink>> connectUplink(const EndpointPtr& endpoint, const std::string& hubName);
// Gives a new service its session router from the start, so early invitations are kept.
void routeSessionsOf(const std::shared_ptr<Service>& service);
}  // namespace detail

}  // namespace kestros::lks
