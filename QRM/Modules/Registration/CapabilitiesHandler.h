#pragma once
// Voice over LTE as a switchable capability. On a device without a baseband the handler is the
// one that cannot be set and ignores changes.
#include <memory>
#include <optional>

#include "kestros/plist/Value.h"

struct CapabilityInfo {
    bool canSet = false;
    std::optional<kestros::plist::Value> information;
};

class CapabilitiesHandler {
public:
    virtual ~CapabilitiesHandler();
    static std::shared_ptr<CapabilitiesHandler> instance();  // made on first use
    static void setInstance(std::shared_ptr<CapabilitiesHandler> handler);

    virtual CapabilityInfo getCapabilityInfo() = 0;
    virtual void setCapabilityEnabled(bool enabled) = 0;
};

class NoBBCapabilitiesHandler : public CapabilitiesHandler {
public:
    CapabilityInfo getCapabilityInfo() override { return {}; }
    void setCapabilityEnabled(bool) override {}
};
