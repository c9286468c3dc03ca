#pragma once

// Usage counters of resumable, discovered, suggested and continued activities. Counter names
// carry the activity type only when it is one of the platform's own; any other stands as
// "unknown", so that app-chosen type names never reach the counters.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "trailmand/Server/TRKAuditToken.h"

namespace trailmand {

// The activity type as it stands in counter names.
std::string TRKCounterActivityType(const std::optional<std::string>& activityType);
bool TRKIsPlatformActivityType(const std::optional<std::string>& activityType);

// One call in a thousand touches the "isresumable" and "discovered" counters. The sampler
// answers a uniform number from 0 to 999; tests replace it (empty restores the random one).
void TRKSetUsageCounterSamplerForTesting(std::function<int()> sampler);

// codeSigningIdentifier: the platform's code-signing identifier of the token's process, or none.
void TRKCountResumableActivity(const TRKAuditToken* token, const std::optional<std::string>& codeSigningIdentifier,
                               const std::optional<std::string>& activityType);
void TRKCountDiscoveredActivity(const std::optional<std::string>& activityType);

// Every item made afterwards gets a record of its own.
void TRKInstallWasContinuedInfoFactory();

// What is known, for one resumable item, about its suggestion and continuation; counted once.
class LSDedoZeduzedeWasContinuedInfo {
public:
    static constexpr int32_t kInteractionLockScreen = 0x20000000;
    static constexpr int32_t kInteractionMultitasker = 0x20000001;

    std::optional<std::string> bundleIdentifier() const;
    void setBundleIdentifier(std::optional<std::string> v);
    std::optional<std::string> activityType() const;
    void setActivityType(std::optional<std::string> v);
    bool fromPairedDevice() const;
    void setFromPairedDevice(bool v);
    bool browserFallback() const;
    void setBrowserFallback(bool v);
    uint32_t payloadSize() const;
    void setPayloadSize(uint32_t v);
    double transferSpeed() const;
    void setTransferSpeed(double v);
    double transferDuration() const;
    void setTransferDuration(double v);
    std::optional<kestros::Error> error() const;
    void setError(std::optional<kestros::Error> v);
    bool cancelled() const;
    void setCancelled(bool v);
    int32_t interactionType() const;
    void setInteractionType(int32_t v);

    // The "wassuggested" counter; every call counts.
    void submitWasSuggestedInfo() const;
    // The "wascontinued" counters; only the first call counts.
    void submit();
    bool submitted() const;

    std::string description() const;

private:
    mutable std::mutex m_;
    std::optional<std::string> bundleIdentifier_;
    std::optional<std::string> activityType_;
    bool fromPairedDevice_ = false;
    bool browserFallback_ = false;
    uint32_t payloadSize_ = 0;
    double transferSpeed_ = 0;
    double transferDuration_ = 0;
    std::optional<kestros::Error> error_;
    bool cancelled_ = false;
    int32_t interactionType_ = 0;
    bool submitted_ = false;
};

}  // namespace trailmand
