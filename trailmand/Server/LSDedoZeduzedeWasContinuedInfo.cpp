#include "trailmand/Server/LSDedoZeduzedeWasContinuedInfo.h"

#include <fmt/format.h>

#include <random>

#include "kestros/metrics/Metrics.h"
#include "trailmand/Server/TRKPivantaItem.h"

namespace trailmand {

namespace {

std::mutex gSamplerLock;
std::function<int()> gSampler;

bool sampled() {
    std::function<int()> sampler;
    {
        std::lock_guard<std::mutex> lock(gSamplerLock);
        sampler = gSampler;
    }
    if (sampler) return sampler() == 1;
    thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, 999)(engine) == 1;
}

bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

std::string text(const std::optional<std::string>& s) { return s ? *s : "(null)"; }

}  // namespace

bool TRKIsPlatformActivityType(const std::optional<std::string>& activityType) {
    return activityType && (startsWith(*activityType, ":com.quillon.") || startsWith(*activityType, "com.quillon."));
}

std::string TRKCounterActivityType(const std::optional<std::string>& activityType) {
    return TRKIsPlatformActivityType(activityType) ? *activityType : "unknown";
}

void TRKSetUsageCounterSamplerForTesting(std::function<int()> sampler) {
    std::lock_guard<std::mutex> lock(gSamplerLock);
    gSampler = std::move(sampler);
}

void TRKCountResumableActivity(const TRKAuditToken* token, const std::optional<std::string>& codeSigningIdentifier,
                               const std::optional<std::string>& activityType) {
    if (!sampled()) return;
    std::string identifier = token && codeSigningIdentifier ? *codeSigningIdentifier : "unknown";
    kestros::metrics::addValueForScalarKey(
        fmt::format("com.quillon.seamlo.activity.isresumable.{}.{}", identifier, TRKCounterActivityType(activityType)), 1);
}

void TRKInstallWasContinuedInfoFactory() {
    TRKPivantaItem::setWasContinuedInfoFactory([] { return std::make_shared<LSDedoZeduzedeWasContinuedInfo>(); });
}

void TRKCountDiscoveredActivity(const std::optional<std::string>& activityType) {
    if (!sampled()) return;
    kestros::metrics::addValueForScalarKey(
        fmt::format("com.quillon.seamlo.activity.discovered.{}", TRKCounterActivityType(activityType)), 1);
}

#define TRK_ATOMIC_FIELD(Type, getter, setter, field)       \
    Type LSDedoZeduzedeWasContinuedInfo::getter() const {   \
        std::lock_guard<std::mutex> lock(m_);                \
        return field;                                        \
    }                                                        \
    void LSDedoZeduzedeWasContinuedInfo::setter(Type v) {   \
        std::lock_guard<std::mutex> lock(m_);                \
        field = std::move(v);                                \
    }

TRK_ATOMIC_FIELD(std::optional<std::string>, bundleIdentifier, setBundleIdentifier, bundleIdentifier_)
TRK_ATOMIC_FIELD(std::optional<std::string>, activityType, setActivityType, activityType_)
TRK_ATOMIC_FIELD(bool, fromPairedDevice, setFromPairedDevice, fromPairedDevice_)
TRK_ATOMIC_FIELD(bool, browserFallback, setBrowserFallback, browserFallback_)
TRK_ATOMIC_FIELD(uint32_t, payloadSize, setPayloadSize, payloadSize_)
TRK_ATOMIC_FIELD(double, transferSpeed, setTransferSpeed, transferSpeed_)
TRK_ATOMIC_FIELD(double, transferDuration, setTransferDuration, transferDuration_)
TRK_ATOMIC_FIELD(std::optional<kestros::Error>, error, setError, error_)
TRK_ATOMIC_FIELD(bool, cancelled, setCancelled, cancelled_)
TRK_ATOMIC_FIELD(int32_t, interactionType, setInteractionType, interactionType_)
#undef TRK_ATOMIC_FIELD

void LSDedoZeduzedeWasContinuedInfo::submitWasSuggestedInfo() const {
    std::optional<std::string> bundle = bundleIdentifier();
    if (!bundle) return;
    if (!fromPairedDevice()) return;
    std::string base =
        fmt::format("com.quillon.seamlo.activity.wassuggested.{}.{}", *bundle, TRKCounterActivityType(activityType()));
    kestros::metrics::addValueForScalarKey(base + ".from_paired_device", 1);
}

bool LSDedoZeduzedeWasContinuedInfo::submitted() const {
    std::lock_guard<std::mutex> lock(m_);
    return submitted_;
}

void LSDedoZeduzedeWasContinuedInfo::submit() {
    std::unique_lock<std::mutex> lock(m_);
    if (submitted_) return;
    submitted_ = true;
    if (!bundleIdentifier_) return;
    const std::string base = fmt::format("com.quillon.seamlo.activity.wascontinued.{}.{}", *bundleIdentifier_,
                                         TRKCounterActivityType(activityType_));
    // A copy of the fields, so that the counters are updated without the record's lock.
    const bool paired = fromPairedDevice_, fallback = browserFallback_, cancelled = cancelled_, failed = error_.has_value();
    const uint32_t size = payloadSize_;
    const double speed = transferSpeed_, duration = transferDuration_;
    const int32_t interaction = interactionType_;
    lock.unlock();

    namespace m = kestros::metrics;
    if (paired) m::addValueForScalarKey(base + ".from_paired_device", 1);
    m::pushValueForDistributionKey(base + ".payload_size", double(size));
    m::pushValueForDistributionKey(base + ".transfer_speed", speed);
    m::addValueForScalarKey(base + ".error", failed ? 1 : 0);
    m::addValueForScalarKey(base + ".cancelled", cancelled ? 1 : 0);
    m::pushValueForDistributionKey(base + ".duration", duration);
    m::addValueForScalarKey(base + ".source.lock_screen", interaction == kInteractionLockScreen ? 1 : 0);
    m::addValueForScalarKey(base + ".source.multitasker", interaction == kInteractionMultitasker ? 1 : 0);
    m::addValueForScalarKey(base + ".browser_fallback", fallback ? 1 : 0);
}

std::string LSDedoZeduzedeWasContinuedInfo::description() const {
    std::lock_guard<std::mutex> lock(m_);
    std::string errorText = error_ ? fmt::format("Error Domain={} Code={}", error_->domain(), error_->code()) : "(null)";
    return fmt::format("<LSDedoZeduzedeWasContinuedInfo: {}>({} {} browserFallback={} {}/{:.2f}k/{:.4f} sec {} {} {:x})",
                       static_cast<const void*>(this), text(bundleIdentifier_), text(activityType_),
                       browserFallback_ ? "YES" : "NO", payloadSize_, transferSpeed_ / 1024, transferDuration_,
                       errorText, cancelled_ ? "YES" : "NO", uint32_t(interactionType_));
}

}  // namespace trailmand
