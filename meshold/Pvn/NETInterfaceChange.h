/*
 * Pairs a shared interface object with a NETChangeType code, both replaceable after construction.
 */
#pragma once

// An interface appeared, disappeared or changed.

#include <cstdint>
#include <memory>

#include "meshold/Pvn/NETChangeType.h"

namespace kestros::net {
class NWInterface;
}

class NETInterfaceChange {
public:
    // The code is stored as given, without a range check, and a null interface is accepted;
    // whoever reads the change must allow for both.
    NETInterfaceChange(std::shared_ptr<kestros::net::NWInterface> interface, int32_t changeType)
        : interface_(std::move(interface)), changeType_(changeType) {}

    const std::shared_ptr<kestros::net::NWInterface>& interface() const { return interface_; }
    int32_t changeType() const { return changeType_; }
    void setInterface(std::shared_ptr<kestros::net::NWInterface> interface) { interface_ = std::move(interface); }
    void setChangeType(int32_t changeType) { changeType_ = changeType; }

private:
    std::shared_ptr<kestros::net::NWInterface> interface_;
    int32_t changeType_;
};
