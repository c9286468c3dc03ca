#include "placerd/daemon/PLNApplicationTerminationAssertion.h"

#include <optional>
#include <semaphore>

#include "kestros/base/Assert.h"
#include "kestros/log/Log.h"

using kestros::scene::ApplicationTerminationAssertion;
using kestros::scene::TerminationAssertionReason;

namespace {

TerminationAssertionReason platformReason(uint8_t reason) {
    switch (reason) {
        case PLNTerminationAssertionReasonInstallation: return TerminationAssertionReason::Installation;
        case PLNTerminationAssertionReasonCacheDeletion: return TerminationAssertionReason::CacheDeletion;
        case PLNTerminationAssertionReasonCritical: return TerminationAssertionReason::Critical;
    }
    const std::string text = fmt::format("Unknown reason: {}", reason);
    KESTROS_LOG(kestros::log::kErr, "{}", text);
    kestros::assertionFailed(text);
}

// What the manager's handler leaves for the blocked caller. The wait is on the manager's answer,
// not on the process clock, so the semaphore is a plain one.
struct Acquisition {
    std::binary_semaphore done{0};
    bool failed = false;
};

}  // namespace

PLNApplicationTerminationAssertion::PLNApplicationTerminationAssertion(
    std::string bundleIdentifier, kestros::scene::ApplicationTerminationAssertionPtr assertion)
    : bundleIdentifier_(std::move(bundleIdentifier)), termAssertion_(std::move(assertion)) {}

PLNApplicationTerminationAssertionPtr PLNApplicationTerminationAssertion::initWithBundleIdentifier(
    const std::string& bundleIdentifier, uint8_t reason) {
    const TerminationAssertionReason mapped = platformReason(reason);
    // Shared with the handler: it may still be finishing its signal when the caller wakes.
    auto acquisition = std::make_shared<Acquisition>();
    auto platform = ApplicationTerminationAssertion::create(
        bundleIdentifier, mapped, [acquisition, bundleIdentifier](const std::optional<std::string>& error) {
            if (error) {
                KESTROS_LOG(kestros::log::kErr, "Failed to acquire termination assertion for {} : {}", bundleIdentifier,
                            *error);
                acquisition->failed = true;
            }
            acquisition->done.release();
        });
    if (!platform) {
        KESTROS_LOG(kestros::log::kErr, "Failed to create termination assertion for {}", bundleIdentifier);
        return nullptr;
    }
    acquisition->done.acquire();
    if (acquisition->failed) {
        platform->invalidate();
        return nullptr;
    }
    return std::make_shared<PLNApplicationTerminationAssertion>(bundleIdentifier, std::move(platform));
}

PLNApplicationTerminationAssertion::~PLNApplicationTerminationAssertion() {
    // A holder that forgets to invalidate would keep the app from launching for good.
    if (termAssertion_)
        kestros::assertionFailed(fmt::format("Termination assertion for {} released while still held", bundleIdentifier_));
}

void PLNApplicationTerminationAssertion::invalidate() {
    kestros::scene::ApplicationTerminationAssertionPtr held;
    {
        std::lock_guard l(m_);
        held = std::move(termAssertion_);
        termAssertion_ = nullptr;
    }
    if (held) held->invalidate();
}

bool PLNApplicationTerminationAssertion::isHeld() const {
    std::lock_guard l(m_);
    return termAssertion_ != nullptr;
}
