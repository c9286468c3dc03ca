#pragma once

// What agent change handlers are told: which network agent, and what happened to it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kestros/base/UUID.h"

enum NETAgentChangeType : int32_t {
    kNETAgentChangeUnspecified = 0,
    kNETAgentChangeRegistered = 1,
    kNETAgentChangeUnregistered = 2,
    kNETAgentChangeUpdated = 3,
    kNETAgentChangeInterfacesUpdated = 4,
    kNETAgentChangeTriggerFailed = 5,
};

class NETAgentChange {
public:
    kestros::UUID agentUUID() const {
        std::lock_guard l(m_);
        return agentUUID_;
    }
    void setAgentUUID(const kestros::UUID& uuid) {
        std::lock_guard l(m_);
        agentUUID_ = uuid;
    }
    int32_t changeType() const { return changeType_.load(); }
    void setChangeType(int32_t type) { changeType_.store(type); }

private:
    mutable std::mutex m_;
    kestros::UUID agentUUID_;
    std::atomic<int32_t> changeType_{kNETAgentChangeUnspecified};
};
