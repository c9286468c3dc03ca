#pragma once

// The NAS service's signal messages: the value types of the request TLVs (each knows its length on
// the wire and writes itself, little-endian) and the readers of the signal-info records carried by
// indications.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "kestros/qmi/MessageBase.h"

namespace kestros::qmi::nas {

inline constexpr uint16_t kEventReport = 0x0002;
inline constexpr uint16_t kIndicationRegister = 0x0003;
inline constexpr uint16_t kSigInfoIndication = 0x0051;
inline constexpr uint16_t kConfigSigInfo2 = 0x006C;

namespace tlv {

// A byte written as 0 or 1.
struct Switch {
    bool on = false;
    size_t valueLength() const { return 1; }
    void encode(uint8_t*& cursor) const;
};

// A count byte, then that many signed 16-bit values.
struct ThresholdList {
    static constexpr size_t kMaxValues = 255;
    std::vector<int16_t> values;
    // Refuses a value past the count byte's reach.
    bool append(int16_t v);
    size_t valueLength() const { return 1 + 2 * values.size(); }
    void encode(uint8_t*& cursor) const;
};

// report, then an 8-bit delta.
struct Indicator {
    uint8_t report = 0;
    uint8_t delta = 0;
    size_t valueLength() const { return 2; }
    void encode(uint8_t*& cursor) const;
};

// report, then a 16-bit delta.
struct WideIndicator {
    uint8_t report = 0;
    uint16_t delta = 0;
    size_t valueLength() const { return 3; }
    void encode(uint8_t*& cursor) const;
};

// Indication register (0x0003).
struct SigInfoEvents : Switch {};
// Signal-info configuration (0x006C).
struct LteRssiThresholdList : ThresholdList {};
struct LteSnrThresholdList : ThresholdList {};
struct LteRsrqThresholdList : ThresholdList {};
struct LteRsrpThresholdList : ThresholdList {};
struct WcdmaRssiThresholdList : ThresholdList {};
struct WcdmaEcioThresholdList : ThresholdList {};
struct LinkQualityIndicator : Switch {};
// Event report (0x0002).
struct RssiIndicator : Indicator {};
struct EcioIndicator : Indicator {};
struct IoIndicator : Indicator {};
struct SinrIndicator : Indicator {};
struct RsrqIndicator : Indicator {};
struct LteSnrIndicator : WideIndicator {};
struct RsrpIndicator : Indicator {};

// Records of the signal-info indication (0x0051).
struct LteSigInfo {
    static constexpr uint16_t kTlvId = 0x14;
    static constexpr size_t kLength = 6;
    int8_t rssi = 0;   // dBm
    int8_t rsrq = 0;   // dB
    int16_t rsrp = 0;  // dBm
    int16_t snr = 0;   // tenths of a dB
};
struct WcdmaSigInfo {
    static constexpr uint16_t kTlvId = 0x13;
    static constexpr size_t kLength = 3;
    int8_t rssi = 0;   // dBm
    int16_t ecio = 0;  // units of -0.5 dB
};

}  // namespace tlv

// Reads the record out of its TLV. Absent: false, and the block is not called. Present but not
// exactly the record's length: the block is not called and the result is what
// MessageBase::parsingError answers. Otherwise the block gets the record and the result is true.
bool readLteSigInfo(const MessageBase& message, const std::function<void(const tlv::LteSigInfo&)>& block);
bool readWcdmaSigInfo(const MessageBase& message, const std::function<void(const tlv::WcdmaSigInfo&)>& block);

}  // namespace kestros::qmi::nas
