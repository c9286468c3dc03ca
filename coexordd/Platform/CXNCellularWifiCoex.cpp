#include "coexordd/Platform/CXNCellularWifiCoex.h"

#include <fmt/ranges.h>

namespace coexordd {

std::optional<CXNCellularWifiCoex> CXNCellularWifiCoex::create(CXN_LogSink& log, double dlFreqFrom, double dlFreqTo,
                                                               double ulFreqFrom, double ulFreqTo, int32_t bandInfoType,
                                                               std::optional<std::vector<CXN_ChannelRange>> ulRanges,
                                                               uint16_t ulBitmap,
                                                               std::optional<std::vector<CXN_ChannelRange>> dlRanges,
                                                               uint16_t dlBitmap) {
    if (dlFreqFrom == 0 || dlFreqTo == 0 || ulFreqFrom == 0 || ulFreqTo == 0 || !(dlFreqFrom < dlFreqTo) ||
        !(ulFreqFrom < ulFreqTo)) {
        coexSystemLog(log, "Failed to create CXNCellularWifiCoex dlFrom({:f}) dlTo({:f}) ulFrom({:f}) ulTo({:f})",
                      dlFreqFrom, dlFreqTo, ulFreqFrom, ulFreqTo);
        return std::nullopt;
    }
    CXNCellularWifiCoex r;
    r.dlLow_ = dlFreqFrom;
    r.dlHigh_ = dlFreqTo;
    r.ulLow_ = ulFreqFrom;
    r.ulHigh_ = ulFreqTo;
    r.bandInfoType_ = bandInfoType;
    r.ulRanges_ = std::move(ulRanges);
    r.ulBitmap_ = ulBitmap;
    r.dlRanges_ = std::move(dlRanges);
    r.dlBitmap_ = dlBitmap;
    return r;
}

bool CXNCellularWifiCoex::encompassUlCenterFreq(double centerFreq, double bandwidth) const {
    if (centerFreq == 0 || bandwidth == 0) return false;
    return centerFreq - bandwidth / 2 >= ulLow_ && centerFreq + bandwidth / 2 <= ulHigh_;
}

bool CXNCellularWifiCoex::withDlCenterFreq(CXN_LogSink& log, double dlCenterFreq, double dlBandwidth,
                                           double ulCenterFreq, int32_t bandInfoType) const {
    coexLog(log, COEX_Detail, "checking to cellular downlink ({:f} ~ {:f}) uplink ({:f} ~ {:f})", dlLow_, dlHigh_,
            ulLow_, ulHigh_);
    if (dlCenterFreq == 0 || dlBandwidth == 0 || ulCenterFreq == 0) return false;
    if ((bandInfoType & bandInfoType_) == 0) return false;
    // WCDMA reports no usable bandwidth: its carrier is taken as 4.8 MHz wide.
    const double half = bandInfoType == kBandInfoWCDMA ? 2.3999 : dlBandwidth / 2;
    if (dlCenterFreq - half < dlLow_ || dlCenterFreq + half > dlHigh_) return false;
    return ulCenterFreq >= ulLow_ && ulCenterFreq < ulHigh_;
}

namespace {
uint16_t bitmapOnChannel(CXN_LogSink& log, const std::optional<std::vector<CXN_ChannelRange>>& ranges,
                         uint16_t bitmap, int64_t channel) {
    if (!ranges) return 0;
    for (const auto& range : *ranges) {
        if (range.size() != 2) {
            coexLog(log, COEX_Error, "Invalid channelRange: ({})", fmt::join(range, ", "));
            continue;
        }
        if (channel >= range[0] && channel < range[0] + range[1]) return bitmap;
    }
    return 0;
}
}  // namespace

uint16_t CXNCellularWifiCoex::antennaBitmapForWifiUlOnChannel(CXN_LogSink& log, int64_t channel) const {
    return bitmapOnChannel(log, ulRanges_, ulBitmap_, channel);
}

uint16_t CXNCellularWifiCoex::antennaBitmapForWifiDlOnChannel(CXN_LogSink& log, int64_t channel) const {
    return bitmapOnChannel(log, dlRanges_, dlBitmap_, channel);
}

}  // namespace coexordd
