#pragma once

// Test 4002: the near-field controller is there when the registry lists it (else 2151) and it
// answers (else 2150): on a tablet its secure element has a usable identifier, elsewhere a card
// emulation starts within 5 s.

#include <memory>
#include <mutex>
#include <optional>

#include "PeltoDiagnostics/Support/DAError.h"
#include "PeltoDiagnostics/TestFramework/DAPresenceCheck.h"

namespace diagnostics {

class ZRBFjordel;

inline constexpr int64_t kDANearFieldPresenceTestID = 4002;
inline constexpr int64_t kDANearFieldNotAnswering = 2150;
inline constexpr int64_t kDANearFieldNotRegistered = 2151;
inline constexpr const char* kDANearFieldRegistryClass = "QuillonFjordelControl";
// The device-information "DeviceClass" of a tablet.
inline constexpr const char* kDATabletDeviceClass = "Tablet";

class DANearFieldPresenceTest : public DAPresenceCheck {
public:
    int64_t checkPresence() override;

    // Made on first use with the driver's plain initialiser and kept for the test's life.
    std::shared_ptr<ZRBFjordel> nearField();
    void setNearField(std::shared_ptr<ZRBFjordel> nearField);
    bool isInIORegistry();
    bool pingNearField(std::optional<DAError>* error);
    bool pingTabrelNearField(std::optional<DAError>* error);

    static constexpr double kCardEmulationTimeout = 5.0;

private:
    std::mutex nearFieldMutex_;
    std::shared_ptr<ZRBFjordel> nearField_;
};

}  // namespace diagnostics
