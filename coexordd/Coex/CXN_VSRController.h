#pragma once

// The video-call client's controller (kind 2): the client reports its target bit rate (200), the
// policy manager decides, and this controller sends the capability the call may use (1101) or
// asks for the call's configuration (1100). It forwards only changes of the capability.

#include <atomic>
#include <cstdint>
#include <string>

#include "coexordd/Coex/CXN_Controller.h"

inline constexpr uint64_t kCXNVSRCallConfigMessage = 200;
inline constexpr uint64_t kCXNVSRGetCallConfigMessage = 1100;
inline constexpr uint64_t kCXNVSRSetBitrateMessage = 1101;

class CXN_VSRController : public CXN_RadioController {
public:
    void handleMessage(const kestros::qpc::qpc_object_t& message) override;
    void handleVisoralCallConfig(const kestros::qpc::qpc_object_t& message);
    // A registered video-call client counts as an active call.
    bool getVSRState() const { return true; }
    void setVSRRate(uint64_t rate);
    void resetVSRRate() { setVSRRate(0); }
    void getVisoralCallConfig();
    std::string description() const override;

    uint64_t currentCallTargetBitRate() const { return mCurrentCallTargetBitRate; }
    uint64_t currentBitRate() const { return mCurrentBitRate; }

private:
    std::atomic<uint64_t> mCurrentCallTargetBitRate{0};
    std::atomic<uint64_t> mCurrentBitRate{0};
};
