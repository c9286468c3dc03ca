#pragma once

// One entry of the antenna-selection and IMD3 tables: a cellular downlink/uplink range, the radio
// technologies it applies to, and the Wi-Fi antenna bitmaps for the channels it names.

#include <cstdint>
#include <optional>
#include <vector>

#include "coexordd/Platform/CXN_PlatformLogging.h"

namespace coexordd {

// Band-info kinds reported by the baseband.
enum CXN_BandInfoType : int32_t {
    kBandInfoLTE = 1,
    kBandInfoTDSCDMA = 2,
    kBandInfoGSM = 4,
    kBandInfo1x = 8,
    kBandInfoHDR = 16,
    kBandInfoWCDMA = 32,
    kBandInfoAll = 63,
};

// A channel range as the tables carry it: [first, count] covers first to first + count - 1. Any
// other length is malformed and covers nothing.
using CXN_ChannelRange = std::vector<int64_t>;

class CXNCellularWifiCoex {
public:
    // None when a frequency is 0 or a range is empty or reversed (logged to the system log).
    static std::optional<CXNCellularWifiCoex> create(CXN_LogSink& log, double dlFreqFrom, double dlFreqTo,
                                                     double ulFreqFrom, double ulFreqTo,
                                                     int32_t bandInfoType = kBandInfoAll,
                                                     std::optional<std::vector<CXN_ChannelRange>> channelRangesForWifiUl = {},
                                                     uint16_t antennaBitmapForWifiUl = 0,
                                                     std::optional<std::vector<CXN_ChannelRange>> channelRangesForWifiDl = {},
                                                     uint16_t antennaBitmapForWifiDl = 0);

    double downlinkLowFreq() const { return dlLow_; }
    double downlinkHighFreq() const { return dlHigh_; }
    double uplinkLowFreq() const { return ulLow_; }
    double uplinkHighFreq() const { return ulHigh_; }
    int32_t bandInfoType() const { return bandInfoType_; }
    const std::optional<std::vector<CXN_ChannelRange>>& channelRangesForWifiUl() const { return ulRanges_; }
    const std::optional<std::vector<CXN_ChannelRange>>& channelRangesForWifiDl() const { return dlRanges_; }
    uint16_t antennaBitmapForWifiUl() const { return ulBitmap_; }
    uint16_t antennaBitmapForWifiDl() const { return dlBitmap_; }

    // The uplink channel lies wholly inside the record's uplink range.
    bool encompassUlCenterFreq(double centerFreq, double bandwidth) const;
    // Whether the cellular link (downlink channel, uplink centre, technology) is the record's.
    bool withDlCenterFreq(CXN_LogSink& log, double dlCenterFreq, double dlBandwidth, double ulCenterFreq,
                          int32_t bandInfoType) const;
    uint16_t antennaBitmapForWifiUlOnChannel(CXN_LogSink& log, int64_t channel) const;
    uint16_t antennaBitmapForWifiDlOnChannel(CXN_LogSink& log, int64_t channel) const;

private:
    CXNCellularWifiCoex() = default;

    double dlLow_ = 0, dlHigh_ = 0, ulLow_ = 0, ulHigh_ = 0;
    int32_t bandInfoType_ = kBandInfoAll;
    std::optional<std::vector<CXN_ChannelRange>> ulRanges_, dlRanges_;
    uint16_t ulBitmap_ = 0, dlBitmap_ = 0;
};

}  // namespace coexordd
