/*
 * Keeps each tunable as one entry in one of two X-macro lists, integers and switches, and expands
 * both lists twice inside a single class: once into inline getters and setters, once into the
 * private fields behind them. An added entry therefore gains its field and both accessors together
 * and cannot have one without the others. Values flow one way: construction fills the fields,
 * setters may overwrite them, and readers fetch them through the const getters. The lists stay
 * defined after the class, so an including file can expand them again with a macro of its own and
 * visit the same entries in the same order.
 */
#pragma once

// The link-evaluation configuration: every tunable number of the Wi-Fi versus cellular
// evaluation. Created once with the hand-over manager; built-in defaults, then the link-evaluation
// property list "CXO_iRAT.plist" read over them once. Afterwards only the algorithm type and the
// IWLAN service type change, both through the hand-over manager. No lock: the loader runs before
// any reader exists and every later access is on the hand-over queue.

#include <cstdint>
#include <string>
#include <vector>

namespace kestros::plist {
// A forward declaration is enough because this header only passes a pointer to the type. Code that
// looks inside the decoded list needs the full definition; code that merely reads settings
// doesn't, and is spared that include. The pointer parameter also keeps the two loader overloads
// apart: a call with no argument reads the file, while a call with nullptr picks the overload for
// a list that could not be read.
class Value;
}

// Integer properties: (property, Setter suffix).
#define CXO_IRAT_INT_PROPERTIES(X)                                                                             \
    X(handoverAlgorithmType, HandoverAlgorithmType)                                                           \
    X(pingPongAvoidanceThresholdStationary, PingPongAvoidanceThresholdStationary)                             \
    X(pingPongAvoidanceThresholdWalking, PingPongAvoidanceThresholdWalking)                                   \
    X(pingPongAvoidanceThresholdRunning, PingPongAvoidanceThresholdRunning)                                   \
    X(cellularStickinessThreaholdIdle, CellularStickinessThreaholdIdle)                                       \
    X(cellularStickinessThreaholdActive, CellularStickinessThreaholdActive)                                   \
    X(cellularStickinessThreaholdStationary, CellularStickinessThreaholdStationary)                           \
    X(cellularStickinessThreaholdStationaryActive, CellularStickinessThreaholdStationaryActive)               \
    X(periodicReportInterval, PeriodicReportInterval)                                                         \
    X(handoverRTThreshold, HandoverRTThreshold)                                                               \
    X(handoverRxJitterThreshold, HandoverRxJitterThreshold)                                                   \
    X(handoverRxPktLossThreshold, HandoverRxPktLossThreshold)                                                 \
    X(handoverAvgRxPktLossThreshold, HandoverAvgRxPktLossThreshold)                                           \
    X(handoverTxPktLossThreshold, HandoverTxPktLossThreshold)                                                 \
    X(handoverNominalJitterBufferThreshold, HandoverNominalJitterBufferThreshold)                             \
    X(minActiveWiFiSnrTh0, MinActiveWiFiSnrTh0)                                                               \
    X(minActiveWiFiSnrTh1, MinActiveWiFiSnrTh1)                                                               \
    X(minActiveWiFiRssiTh0, MinActiveWiFiRssiTh0)                                                             \
    X(minActiveWiFiRssiTh1, MinActiveWiFiRssiTh1)                                                             \
    X(minIdleWiFiSnrTh0, MinIdleWiFiSnrTh0)                                                                   \
    X(minIdleWiFiSnrTh1, MinIdleWiFiSnrTh1)                                                                   \
    X(minIdleWiFiRssiTh0, MinIdleWiFiRssiTh0)                                                                 \
    X(minIdleWiFiRssiTh1, MinIdleWiFiRssiTh1)                                                                 \
    X(snrHysterisisWalking, SnrHysterisisWalking)                                                             \
    X(snrHysterisisRunning, SnrHysterisisRunning)                                                             \
    X(rssiHysterisisWalking, RssiHysterisisWalking)                                                           \
    X(rssiHysterisisRunning, RssiHysterisisRunning)                                                           \
    X(minActiveWiFiCcaTh0, MinActiveWiFiCcaTh0)                                                               \
    X(minActiveWiFiCcaTh1, MinActiveWiFiCcaTh1)                                                               \
    X(minIdleWiFiCcaTh0, MinIdleWiFiCcaTh0)                                                                   \
    X(minIdleWiFiCcaTh1, MinIdleWiFiCcaTh1)                                                                   \
    X(minActiveWiFiTxPktLossRateTh0, MinActiveWiFiTxPktLossRateTh0)                                           \
    X(minActiveWiFiTxPktLossRateTh1, MinActiveWiFiTxPktLossRateTh1)                                           \
    X(minActiveWiFiAvgTxPktLossRateTh, MinActiveWiFiAvgTxPktLossRateTh)                                       \
    X(minIdleWiFiTxPktLossRateTh0, MinIdleWiFiTxPktLossRateTh0)                                               \
    X(minIdleWiFiTxPktLossRateTh1, MinIdleWiFiTxPktLossRateTh1)                                               \
    X(minIdleWiFiFwTxPktLossRateTh0, MinIdleWiFiFwTxPktLossRateTh0)                                           \
    X(minIdleWiFiFwTxPktLossRateTh1, MinIdleWiFiFwTxPktLossRateTh1)                                           \
    X(minWiFiBeaconPerTh0, MinWiFiBeaconPerTh0)                                                               \
    X(minWiFiBeaconPerTh1, MinWiFiBeaconPerTh1)                                                               \
    X(lksMinWiFiRssiTh0, LksMinWiFiRssiTh0)                                                                   \
    X(lksMinWiFiRssiTh1, LksMinWiFiRssiTh1)                                                                   \
    X(lksMinWiFiSnrTh0, LksMinWiFiSnrTh0)                                                                     \
    X(lksMinWiFiSnrTh1, LksMinWiFiSnrTh1)                                                                     \
    X(lksMinAvgWiFiTxPktLossRateTh0, LksMinAvgWiFiTxPktLossRateTh0)                                           \
    X(lksMinAvgWiFiTxPktLossRateTh1, LksMinAvgWiFiTxPktLossRateTh1)                                           \
    X(lksMinWiFiThroughputTh0, LksMinWiFiThroughputTh0)                                                       \
    X(lksMinWiFiThroughputTh1, LksMinWiFiThroughputTh1)                                                       \
    X(lksMinWiFiEffectivePhyRateTh0, LksMinWiFiEffectivePhyRateTh0)                                           \
    X(lksMinWiFiEffectivePhyRateTh1, LksMinWiFiEffectivePhyRateTh1)                                           \
    X(lksPeriodicReportInterval, LksPeriodicReportInterval)                                                   \
    X(lksWiFiMinRttTh1, LksWiFiMinRttTh1)                                                                     \
    X(lksBTMinRttTh1, LksBTMinRttTh1)                                                                         \
    X(lksWiFiMinPerTh1, LksWiFiMinPerTh1)                                                                     \
    X(lksAvgWiFiMinPerTh1, LksAvgWiFiMinPerTh1)                                                               \
    X(lksMovAvgWiFiMinPerTh1, LksMovAvgWiFiMinPerTh1)                                                         \
    X(lksBTMinPerTh1, LksBTMinPerTh1)                                                                         \
    X(minSNRTh0, MinSNRTh0)                                                                                   \
    X(minSNRTh1, MinSNRTh1)                                                                                   \
    X(minRSRPTh0, MinRSRPTh0)                                                                                 \
    X(minRSRPTh1, MinRSRPTh1)                                                                                 \
    X(minECIO0, MinECIO0)                                                                                     \
    X(minECIO1, MinECIO1)                                                                                     \
    X(minSigBarTh0, MinSigBarTh0)                                                                             \
    X(minSigBarTh1, MinSigBarTh1)                                                                             \
    X(transportMetricsRateLimitingThreshold, TransportMetricsRateLimitingThreshold)                           \
    X(tcpJitterThreshold, TcpJitterThreshold)                                                                 \
    X(tcpRttThreshold, TcpRttThreshold)                                                                       \
    X(tcpIdleConnSuccessThreshold, TcpIdleConnSuccessThreshold)                                               \
    X(tcpActiveConnSuccessThreshold, TcpActiveConnSuccessThreshold)                                           \
    X(historicalAgeOfConnectedLinkInDays, HistoricalAgeOfConnectedLinkInDays)                                 \
    X(fnkServiceType, FnkServiceType)

// Switches: (property, Setter suffix).
#define CXO_IRAT_BOOL_PROPERTIES(X)                                                                            \
    X(handoverAlgorithmSettingDynamic, HandoverAlgorithmSettingDynamic)                                       \
    X(rtpMetricsEnabled, RtpMetricsEnabled)                                                                   \
    X(wifiMetricsEnabled, WifiMetricsEnabled)                                                                 \
    X(cellularMetricsEnabled, CellularMetricsEnabled)                                                         \
    X(symtompsMetricsEnabled, SymtompsMetricsEnabled)                                                         \
    X(lksMetricsEnabled, LksMetricsEnabled)                                                                   \
    X(mobilityStateAwarenessEnabled, MobilityStateAwarenessEnabled)                                           \
    X(qmiClientEnabled, QmiClientEnabled)

// Where the link-evaluation property list lies on the device (resolved under the device root).
inline constexpr const char* kCXOiRATConfigPath = "/System/Library/PrivateFrameworks/Coexnet.framework/CXO_iRAT.plist";

// Order matters when filling an object: the defaults write every property, so they must come
// before the property list, or they would wipe out what the list had set. For the same reason,
// calling the defaults again on a live object also discards values set at run time. Setters store
// what they are given, with no range check and no comparison between the Th0 and Th1 of a pair, so
// a caller that changes one threshold must keep the pair consistent itself. A copy of the object
// is an independent snapshot that later setter calls on the original don't reach.
class CXO_iRATConfig {
public:
    // Defaults, then the property list over them.
    CXO_iRATConfig();

// Both spellings are needed because the preprocessor can paste tokens but cannot change the case
// of a letter. For example, the entry (periodicReportInterval, PeriodicReportInterval) gives
// periodicReportInterval(), which returns m_periodicReportInterval, and
// setPeriodicReportInterval(v), which stores into the same field. The field name comes from the
// first spelling alone, so a slip in the second would only rename the setter. Values are signed
// 64-bit, so negative thresholds pass through unchanged.
#define CXO_IRAT_INT_ACCESSORS(name, Name)              \
    int64_t name() const { return m_##name; }           \
    void set##Name(int64_t v) { m_##name = v; }
// Works like the integer form but with bool, which is why switches have a list of their own. An
// integer handed to such a setter converts silently: setWifiMetricsEnabled(2) stores true, and
// only 0 stores false. A property named in both lists would declare the same field twice and fail
// to compile.
#define CXO_IRAT_BOOL_ACCESSORS(name, Name)             \
    bool name() const { return m_##name; }              \
    void set##Name(bool v) { m_##name = v; }
    // The list macro receives the name of the accessor macro and applies it to entry after entry.
    // The bodies may use fields declared further down, since member functions defined inside a
    // class are compiled as if the class were already complete. The helper macros are undefined
    // straight afterwards so that they don't leak into including files.
    CXO_IRAT_INT_PROPERTIES(CXO_IRAT_INT_ACCESSORS)
    CXO_IRAT_BOOL_PROPERTIES(CXO_IRAT_BOOL_ACCESSORS)
#undef CXO_IRAT_INT_ACCESSORS
#undef CXO_IRAT_BOOL_ACCESSORS

    // Every property, the IWLAN service type included, at its default.
    void loadDefaultsParam();
    // Reads the property list at the fixed path under the device root.
    void loadiRATConfigurablePolicy();
    // The same from a decoded property list (nullptr: no list could be read).
    void loadiRATConfigurablePolicy(const kestros::plist::Value* root);
    // Logs every property but the IWLAN service type, one line each.
    void printiRATConfig() const;
    // The lines printiRATConfig logs, in its order.
    std::vector<std::string> dumpLines() const;

    // Only the name is introduced here, and publicly, so code outside the class can refer to it.
    // As a nested type it has access to the private fields, so its definition can name them
    // without a friend declaration. No member of the class has this type, so changing its contents
    // leaves the size of the configuration object alone.
    struct Field;

private:
// The initialiser takes effect before the constructor's body runs, so an entry that nothing else
// assigns reads as 0 rather than as an indeterminate value. That 0 can't be told apart from a
// configured 0, as no separate mark records whether a value was set. The semicolon belongs to the
// macro because the lists put no separator between entries.
#define CXO_IRAT_INT_FIELD(name, Name) int64_t m_##name = 0;
// A switch that nothing assigns is therefore off.
#define CXO_IRAT_BOOL_FIELD(name, Name) bool m_##name = false;
    // Fields are laid out in list order, integers before switches. Inserting, removing or moving
    // an entry shifts the offsets of those after it, and the inline accessors compile those
    // offsets into every file that uses them, so all such files must be rebuilt together.
    CXO_IRAT_INT_PROPERTIES(CXO_IRAT_INT_FIELD)
    CXO_IRAT_BOOL_PROPERTIES(CXO_IRAT_BOOL_FIELD)
#undef CXO_IRAT_INT_FIELD
#undef CXO_IRAT_BOOL_FIELD
};
