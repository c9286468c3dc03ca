#pragma once

// Counts how often and how long each radio condition (Bluetooth on, video call, Wi-Fi on, Wi-Fi
// hotspot) is present, with the cellular coexistence band at its start, and the coexistence
// errors reported, in the device's aggregate counters ("com.quillon.ltecoex." keys), keeping its
// own totals as well. Called by the policy manager on the server queue; no lock of its own.

#include <array>
#include <cstdint>
#include <memory>

enum CXN_CoexCondition : int {
    kCXNConditionBT = 0,
    kCXNConditionVSR = 1,
    kCXNConditionWiFi = 2,
    kCXNConditionWiFiHotspot = 3,
    kCXNConditionAll = 4,
};
inline constexpr int kCXNBandNone = 5;  // the cellular channel is in no coexistence band

class CXN_CoexMonitor {
public:
    // None when the device keeps no aggregate counters.
    static std::unique_ptr<CXN_CoexMonitor> create();

    void updateCoexCondition(int condition, int band, bool state);
    void updateCoexDurationCount(double seconds);
    void updateCoexErrorFor(int condition, int band);

    uint64_t getCoexCountFor(int condition) const { return at(lteCoexCount, condition); }
    uint64_t getCoexCountDurationFor(int bucket) const { return at(lteCoexDurationsCount, bucket); }
    uint64_t getCoexErrorCountFor(int condition) const { return at(lteCoexConditionErrors, condition); }
    uint64_t getCoexBandErrorCountFor(int band) const { return at(lteCoexBandErrors, band); }

    // The bucket of a duration: 0 up to 5 s, 1 up to 30 s, 2 up to 120 s, 3 up to 300 s,
    // 4 up to 1800 s, 5 above.
    static int durationBucket(double seconds);

private:
    CXN_CoexMonitor();
    template <size_t N>
    static uint64_t at(const std::array<uint64_t, N>& a, int i) {
        return i >= 0 && size_t(i) < N ? a[size_t(i)] : 0;
    }
    void endCondition(int condition);

    static constexpr uint64_t kNoBand = ~uint64_t(0);
    std::array<uint64_t, 4> lteCoexStart{};
    std::array<uint64_t, 4> lteCoexConditionBand{};
    std::array<uint64_t, 4> lteCoexCount{};
    std::array<uint64_t, 6> lteCoexDurationsCount{};
    std::array<uint64_t, 4> lteCoexConditionErrors{};
    std::array<uint64_t, 6> lteCoexBandErrors{};
};
