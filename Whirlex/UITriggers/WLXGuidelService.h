#pragma once

// The setup assistant's service: it checks in, keeps the device from passcode-locking while it is
// connected, and at the end hands over a picture of its last screen for the move to the clock face.
// Only peers that hold the setup-service entitlement are accepted. Messages (dictionaries):
//   {"kRequest": "checkin"}
//   {"kRequest": "requestDismissalWithImageData", "kImageData": data}

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Whirlex/Backlight/WLXPowerServices.h"
#include "kestros/qpc/Api.h"

namespace whirlex {

// Where the dismissal leaves the picture of setup's last screen for the move to the clock face.
inline constexpr const char* kWLXTransactionGuidelContentImageKey = "WLXTransactionGuidelContentImageKey";

class WLXGuidelService : public std::enable_shared_from_this<WLXGuidelService> {
public:
    static std::shared_ptr<WLXGuidelService> startService();
    static std::shared_ptr<WLXGuidelService> sharedInstanceIfStarted();
    ~WLXGuidelService();

    bool holdsLockAssertion() const { return lockAssertion_ != nullptr; }
    uint64_t refusedPeers() const { return refused_; }
    // For callers outside the shell: puts the shell in front without animation; the lock may
    // engage again once that is done.
    void dismissGuidelNonAnimatedTemporary(bool temporary);

    WLXGuidelService() = default;

private:
    void start();
    void accept(const kestros::qpc::qpc_connection_t& connection);
    void handle(const kestros::qpc::qpc_object_t& message);
    void requestDismissalWithImageData(std::vector<uint8_t> data);
    void didFinishGuidelDismissal() { lockAssertion_.reset(); }

    kestros::qpc::qpc_connection_t listener_;
    kestros::qpc::qpc_connection_t connection_;
    uint64_t connectionGeneration_ = 0;
    std::unique_ptr<WLXDeviceLockDisableAssertion> lockAssertion_;
    std::atomic<uint64_t> refused_{0};
};

}  // namespace whirlex
