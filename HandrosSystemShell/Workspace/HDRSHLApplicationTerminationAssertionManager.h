#pragma once

// Termination assertions: while one is held for a bundle identifier the application is
// terminated (by the first assertion) and may not be activated. Reasons: 0 installation, 1 cache
// cleaning, 255 without precondition. An assertion is released by dropping the last reference.
// Main queue.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HDRSHLApplicationTerminationAssertionManager;

class HDRSHLApplicationTerminationAssertion {
public:
    HDRSHLApplicationTerminationAssertion(std::string presentationId, uint8_t reason);
    ~HDRSHLApplicationTerminationAssertion();
    const std::string& presentationId() const { return presentationId_; }
    uint8_t reason() const { return reason_; }
    std::string description() const;

private:
    std::string presentationId_;
    uint8_t reason_;
};
using HDRSHLApplicationTerminationAssertionPtr = std::shared_ptr<HDRSHLApplicationTerminationAssertion>;

class HDRSHLApplicationTerminationAssertionManager {
public:
    static HDRSHLApplicationTerminationAssertionManager& sharedInstance();

    // The error code: 0 granted, 1 refused (the application runs, or the reason is unknown), 2 no
    // such application (cache cleaning).
    HDRSHLApplicationTerminationAssertionPtr acquireTerminationAssertionForPresentationId(const std::string& id,
                                                                                          uint8_t reason,
                                                                                          uint8_t* error = nullptr);
    // None when nothing is held.
    std::optional<std::vector<HDRSHLApplicationTerminationAssertionPtr>> terminationAssertionsForPresentationId(
        const std::string& id) const;
    std::optional<std::vector<HDRSHLApplicationTerminationAssertionPtr>> terminationAssertionsForPresentationIdWithReason(
        const std::string& id, uint8_t reason) const;
    std::vector<HDRSHLApplicationTerminationAssertionPtr> assertionsForBundleIdentifier(const std::string& id) const {
        return terminationAssertionsForPresentationId(id).value_or(std::vector<HDRSHLApplicationTerminationAssertionPtr>{});
    }

    bool _canAcquireTerminationAssertionForPresentationId(const std::string& id, uint8_t reason, uint8_t* error) const;
    void _addTerminationAssertion(const std::shared_ptr<HDRSHLApplicationTerminationAssertion>& a);
    void _removeTerminationAssertion(const HDRSHLApplicationTerminationAssertion* a);

    void reset_() { byId_.clear(); }

private:
    std::map<std::string, std::vector<std::weak_ptr<HDRSHLApplicationTerminationAssertion>>> byId_;
    std::map<const HDRSHLApplicationTerminationAssertion*, std::string> owners_;
};
