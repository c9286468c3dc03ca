#pragma once

// The application manager's termination assertion: while one is held for a bundle identifier, the
// app's running process is ended and new launches of it are refused; invalidating the last one
// for the identifier lifts this. Acquisition answers on a thread of the manager through the handler,
// never on the caller's thread, so a caller may block until it has run.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestros::scene {

enum class TerminationAssertionReason : uint8_t { Installation, CacheDeletion, Critical };

class ApplicationTerminationAssertion : public std::enable_shared_from_this<ApplicationTerminationAssertion> {
public:
    // Called once; error is empty when the assertion was granted.
    using AcquisitionHandler = std::function<void(const std::optional<std::string>& error)>;

    // Null when no assertion can be made (empty identifier, or a test asked for that).
    static std::shared_ptr<ApplicationTerminationAssertion> create(std::string bundleIdentifier,
                                                                   TerminationAssertionReason reason,
                                                                   AcquisitionHandler handler);
    ~ApplicationTerminationAssertion();

    const std::string& bundleIdentifier() const { return bundle_; }
    TerminationAssertionReason reason() const { return reason_; }
    // Granted and not yet invalidated.
    bool isValid() const;
    // Lifts the assertion; later calls do nothing.
    void invalidate();

    // Whether some valid assertion keeps the identifier from launching.
    static bool preventsLaunch(const std::string& bundleIdentifier);
    static size_t heldCount(const std::string& bundleIdentifier);

    // Tests: refuse grants with this error text (nullopt grants again); make create() give null.
    static void setRefusalForTests(std::optional<std::string> error);
    static void setCreationFailsForTests(bool fails);
    static void reset_();

    ApplicationTerminationAssertion(std::string bundleIdentifier, TerminationAssertionReason reason);

private:
    std::string bundle_;
    TerminationAssertionReason reason_;
    mutable std::mutex m_;
    bool valid_ = false;
    bool invalidated_ = false;
};
using ApplicationTerminationAssertionPtr = std::shared_ptr<ApplicationTerminationAssertion>;

const char* terminationAssertionReasonDescription(TerminationAssertionReason reason);

}  // namespace kestros::scene
