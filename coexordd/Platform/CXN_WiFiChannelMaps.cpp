/*
 * Works out which 2.4 GHz channels Wi-Fi should avoid beside the cellular link and hands the
 * result to the Wi-Fi radio. Three configure methods test channels 1 to 13 against the cached
 * uplink and fill one member list each. configureWiFiChannelMap merges what they last stored with
 * the current band's blacklist, so it must run after them to reflect a new uplink. The list [0]
 * stands for no channel throughout. The TDD method rewrites the WCI-2 policy word in the context,
 * which the map method reads to decide what to send.
 */
#include "coexordd/Platform/CXN_WiFiChannelMaps.h"

#include <algorithm>

#include "kestros/plist/Value.h"

namespace coexordd {

namespace {

const CXN_ChannelList kNoChannel{0};

std::string describe(const CXN_ChannelList& list) {
    std::vector<kestros::plist::Value> out;
    for (int64_t c : list) out.emplace_back(c);
    return kestros::plist::Value::array(std::move(out)).description();
}

// A list handed on is never empty: no channel is [0].
CXN_ChannelList orNoChannel(CXN_ChannelList list) {
    // The comparisons with kNoChannel test the whole list, so an empty WCI-2 list would not equal
    // [0] and could take the branch that enables WCI-2 with no channels.
    if (list.empty()) list.push_back(0);
    return list;
}

struct BandLists {
    CXN_ChannelList blacklist;
    CXN_ChannelList wci2;
    int64_t threshold;
};

// Band 40B alone gets the high threshold; the other listed bands get the low one. A band not
// listed gets [0] twice and threshold 0, which makes configureWiFiChannelMap switch WCI-2 off.
BandLists bandLists(const CXN_PlatformManager& p, int64_t band) {
    switch (band) {
        case kCoexBand7:
            return {p.cxoCoexWiFiB7BlacklistChannels(), p.cxoCoexWiFiB7WCI2EnabledChannels(), p.cxoCoexWiFiPriThresholdLow()};
        case kCoexBand40A:
            return {p.cxoCoexWiFiB40ABlacklistChannels(), p.cxoCoexWiFiB40AWCI2EnabledChannels(),
                    p.cxoCoexWiFiPriThresholdLow()};
        case kCoexBand40B:
            return {p.cxoCoexWiFiB40BBlacklistChannels(), p.cxoCoexWiFiB40BWCI2EnabledChannels(),
                    p.cxoCoexWiFiPriThresholdHigh()};
        case kCoexBand41A1:
            return {p.cxoCoexWiFiB41A1BlacklistChannels(), p.cxoCoexWiFiB41A1WCI2EnabledChannels(),
                    p.cxoCoexWiFiPriThresholdLow()};
        case kCoexBand41A2:
            return {p.cxoCoexWiFiB41A2BlacklistChannels(), p.cxoCoexWiFiB41A2WCI2EnabledChannels(),
                    p.cxoCoexWiFiPriThresholdLow()};
        default:
            return {kNoChannel, kNoChannel, 0};
    }
}

}  // namespace

// Both callers pass lists without duplicates, so the count reaches 3 just when none of the three
// is free: [1, 6, 7] counts 2 and leaves 11, [1, 6, 11] counts 3. The list [0] counts 0.
bool CXN_WiFiChannelMaps::hsChannelAvailableInChannelMap(const CXN_ChannelList& channels) {
    const auto count = std::count_if(channels.begin(), channels.end(), [](int64_t c) { return c == 1 || c == 6 || c == 11; });
    return count != 3;
}

bool CXN_WiFiChannelMaps::isWiFiChannel(int64_t channel, const CXN_ChannelList& channels) {
    return std::find(channels.begin(), channels.end(), channel) != channels.end();
}

// A cached centre of 0 means there is no uplink to test. A true result also implies that
// context_.cellular() is not null, which the caller relies on when it dereferences it unchecked.
bool CXN_WiFiChannelMaps::isCellularOnGPSIMDBand() const {
    const auto* cell = context_.cellular();
    if (!cell || cell->cachedULCenterFreq() == 0) return false;
    return context_.platform().isGPSIMDBandActiveForULFreq(cell->cachedULCenterFreq(), cell->cachedULBandwidth());
}

bool CXN_WiFiChannelMaps::isCellularOnWiFi3FoBand() const {
    const auto* cell = context_.cellular();
    if (!cell || cell->cachedULCenterFreq() == 0) return false;
    return context_.platform().isWiFi3FoBandActiveForULFreq(cell->cachedULCenterFreq(), cell->cachedULBandwidth());
}

bool CXN_WiFiChannelMaps::isCellularOnIMD3CellBand() const {
    const auto* cell = context_.cellular();
    if (!cell || cell->cachedULCenterFreq() == 0 || cell->tddBand()) return false;
    const auto& table = context_.platform().cxoCoexIMD3ForCellTable();
    return std::any_of(table.begin(), table.end(), [&](const CXNCellularWifiCoex& r) {
        return r.encompassUlCenterFreq(cell->cachedULCenterFreq(), cell->cachedULBandwidth());
    });
}

void CXN_WiFiChannelMaps::configureWiFiChannelsForGPS() {
    if (!context_.isActivePolicy(kPolicyIMD2ForGPS)) return;
    wifiBlacklistChannelsForGPS_.clear();
    if (isCellularOnGPSIMDBand()) {
        const auto* cell = context_.cellular();
        // An uplink at 836 MHz, 10 wide, and channel 6 at 2437, 20 wide, give a difference product
        // of 1586 to 1616. That overlaps the GNSS range 1570 to 1610, so 6 is listed; channel 13
        // gives 1621 to 1651 and is not.
        for (int64_t n = 1; n <= 13; ++n)
            if (context_.platform().isIMD2ForFirstFreq(cell->cachedULCenterFreq(), cell->cachedULBandwidth(),
                                                       wifiChannelCenterFreq(n), kWiFiChannelBandwidth, kGNSSCenterFreq,
                                                       kGNSSBandwidth))
                wifiBlacklistChannelsForGPS_.push_back(n);
    }
    if (wifiBlacklistChannelsForGPS_.empty()) wifiBlacklistChannelsForGPS_.push_back(0);
    coexLog(log(), COEX_Trace, "Black Listed Channels for IMD2GPS: {}", describe(wifiBlacklistChannelsForGPS_));
}

void CXN_WiFiChannelMaps::configureWiFiChannelsFor3Fo() {
    if (!context_.isActivePolicy(kPolicyThirdFoForWiFi)) return;
    wifiBlacklistChannelsFor3Fo_.clear();
    if (isCellularOnWiFi3FoBand()) {
        const auto* cell = context_.cellular();
        // The third harmonic of an uplink at 806 MHz, 10 wide, spans 2403 to 2433. Channel 7
        // starts at 2432 and is listed, channel 8 starts at 2437 and is not, so the list becomes 1
        // to 7.
        for (int64_t n = 1; n <= 13; ++n)
            if (context_.platform().is3FoForFreq(cell->cachedULCenterFreq(), cell->cachedULBandwidth(),
                                                 wifiChannelCenterFreq(n), kWiFiChannelBandwidth))
                wifiBlacklistChannelsFor3Fo_.push_back(n);
    }
    if (wifiBlacklistChannelsFor3Fo_.empty()) wifiBlacklistChannelsFor3Fo_.push_back(0);
    coexLog(log(), COEX_Trace, "Black Listed Channels for 3FoWiFi: {}", describe(wifiBlacklistChannelsFor3Fo_));
}

void CXN_WiFiChannelMaps::configureWiFiChannelsForIMD3Cell() {
    if (!context_.isActivePolicy(kPolicyIMD3ForCell)) return;
    auto& list = wifiBlacklistChannelsForIMD3Cell_;
    list.clear();
    if (isCellularOnIMD3CellBand()) {
        const auto* cell = context_.cellular();
        const double ul = cell->cachedULCenterFreq(), ulBW = cell->cachedULBandwidth();
        const double dl = cell->dlCenterFreq(), dlBW = cell->dlBandwidth();
        coexLog(log(), COEX_Detail,
                "Find Black Listed Channels for IMD3 Cell UlCenterFreq({:f}) UlBandwidth({:f}) DlCenterFreq({:f}) "
                "DlBandwidth({:f})",
                ul, ulBW, dl, dlBW);
        // The cellular downlink is the receiver to protect here. Uplink 2535 with channel 1, both
        // 20 wide, gives 2628 to 2688, which covers a downlink of 2645 to 2665; channel 13 gives
        // 2568 to 2628 and misses it.
        for (int64_t n = 1; n <= 13; ++n)
            if (context_.platform().isIMD3ForFirstFreq(ul, ulBW, wifiChannelCenterFreq(n), kWiFiChannelBandwidth, dl, dlBW))
                list.push_back(n);
        if (!hsChannelAvailableInChannelMap(list)) {
            // Keep a hotspot channel free: give up the one farther from the uplink.
            const int64_t drop = ul < 2550 ? 11 : 1;
            // Taking a number off the blacklist makes that channel usable again: an uplink at 2535
            // frees 11, one at 2550 or above frees 1. The other two stay listed, so the list
            // cannot become empty here.
            list.erase(std::remove(list.begin(), list.end(), drop), list.end());
            coexLog(log(), COEX_Detail, "removing channel {} for UlCenterFreq {:f}", drop, ul);
        }
    }
    if (list.empty()) list.push_back(0);
    coexLog(log(), COEX_Trace, "Black Listed Channels for IMD3 Cell: {}", describe(list));
}

void CXN_WiFiChannelMaps::configureWiFiChannelMap() {
    const int64_t band = context_.getCellularCoexBand();
    coexLog(log(), COEX_Trace, "Configuring WiFi Channels for Cell-Band {}", band);
    BandLists lists = bandLists(context_.platform(), band);
    wifiBlackListedChannels_ = orNoChannel(std::move(lists.blacklist));
    wifiWCI2EnabledChannels_ = orNoChannel(std::move(lists.wci2));
    wifiRxPriThreshold_ = lists.threshold;

    CXN_ChannelList combined;
    struct Source {
        const CXN_ChannelList& list;
        const char* name;
    };
    const Source sources[] = {
        {wifiBlacklistChannelsForIMD3Cell_, "wifiBlacklistChannelsForIMD3Cell"},
        {wifiBlacklistChannelsFor3Fo_, "wifiBlacklistChannelsFor3Fo"},
        {wifiBlacklistChannelsForGPS_, "wifiBlacklistChannelsForGPS"},
        {wifiBlackListedChannels_, "wifiBlackListedChannels"},
    };
    // The order of the sources shows in the log alone, since the result is sorted. IMD3 [1, 6],
    // 3Fo 1 to 7, GPS [0] and band [11] merge to 1, 6, 2, 3, 4, 5, 7, 11; then 11 is removed and 1
    // to 7 remains.
    for (const Source& s : sources) {
        if (s.list == kNoChannel) continue;
        for (int64_t c : s.list)
            if (!isWiFiChannel(c, combined)) combined.push_back(c);
        coexLog(log(), COEX_Detail, "blacklist channels after combined with {}: {}", s.name, describe(combined));
    }
    // Checked again although the IMD3 list was already thinned, because another source can bring
    // the dropped channel back.
    if (!hsChannelAvailableInChannelMap(combined)) {
        combined.erase(std::remove(combined.begin(), combined.end(), 11), combined.end());
        coexLog(log(), COEX_Detail, "removed channel 11, now blacklist is {}", describe(combined));
    }
    std::sort(combined.begin(), combined.end());
    if (combined.empty()) combined.push_back(0);

    CXN_WiFiCoexControl* wifi = context_.wifi();
    if (wifi) wifi->setChannelMapToAvoid(combined);

    const uint64_t wci2 = context_.wci2CoexPolicy();
    // Switching WCI-2 off is sent whatever the policy word holds, while switching it on needs a
    // nonzero word. With channels listed and a word of 0, neither call is made.
    if (wifiWCI2EnabledChannels_ == kNoChannel) {
        if (wifi) wifi->configureWCI2(false, wifiWCI2EnabledChannels_);
    } else if (wci2 != 0) {
        if (wifi) wifi->configureWCI2(true, wifiWCI2EnabledChannels_);
    }

    if (wifi && wifi->isAssociatedOn2G()) {
        const int32_t channel = wifi->getWiFiAssociatedChannel();
        // The 3Fo list may be [0], which a channel of 0 would match, hence the first test. This
        // override has to come after the band's threshold is stored and before it is sent below.
        if (channel != 0 && isWiFiChannel(channel, wifiBlacklistChannelsFor3Fo_)) {
            wifiRxPriThreshold_ = context_.platform().cxoCoexWiFiPriThresholdMed();
            coexLog(log(), COEX_Detail, "WiFi associated on 3Fo Impacted Channel :{}", channel);
        }
    }
    if (wci2 != 0) {
        coexLog(log(), COEX_Info, "Setting Rx Pri Threshold :{}", wifiRxPriThreshold_);
        if (wifi) wifi->setWiFiRxPriorityThreshold(wifiRxPriThreshold_);
    }
    context_.updateMonitorForBand(band);
}

void CXN_WiFiChannelMaps::configureForLTECDRXWiFiTDD() {
    if (!context_.isActivePolicy(kPolicyLTECDRXWiFiTDD)) return;
    bool on = true;
    CXN_ChannelList channels;
    switch (context_.getCellularCoexBand()) {
        case kCoexBand40B:
            for (int64_t c = 1; c <= 12; ++c) channels.push_back(c);
            break;
        case kCoexBand41A1:
            for (int64_t c = 4; c <= 13; ++c) channels.push_back(c);
            break;
        case kCoexBand41A2: channels = {13}; break;
        default:
            on = false;
            channels = kNoChannel;
    }
    // With 0xDB as both the current and the platform's word, switching on gives 0x10FB. Switching
    // off clears 0x1030 except for bits set in both words, here 0x10, and so returns to 0xDB. A
    // TDD bit that the current word lacks is not added.
    uint64_t policy = context_.wci2CoexPolicy();
    if (on) {
        policy |= kWCI2TDDModeBits;
    } else {
        // The platform's own WCI-2 policy keeps the TDD bits it has.
        policy = (policy & ~kWCI2TDDModeBits) | (policy & kWCI2TDDModeBits & context_.platform().cxoWCI2CoexPolicy());
    }
    // Stored before the radio is looked at, so the word follows the band even when Wi-Fi is absent
    // or powered down.
    context_.setWCI2CoexPolicy(policy);
    CXN_WiFiCoexControl* wifi = context_.wifi();
    if (wifi && wifi->powerState()) wifi->setTDDModeWithLTE(on, channels);
}

}  // namespace coexordd
