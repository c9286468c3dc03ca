/*
 * Replaces the Wi-Fi driver with a recorder and sets up the fixture the policy tests run on. Each
 * setter call on the recorder is appended to one list as a key and value, which tests search with
 * last() and count(). SetUp puts the recorder in place before it installs the manager and starts
 * the server, so Wi-Fi controllers made later write to it. Tests then register clients and send
 * them links built by networkConfigArgs().
 */
#include "coexordd/Coex/tests/PolicyTestSupport.h"

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_Server.h"
#include "coexordd/Coex/CXN_WiFiController.h"
#include "kestros/prefs/Preferences.h"

namespace q = kestros::qpc;
using kestros::plist::Value;

namespace coexordd_testing {

// Wraps each channel in its own dictionary. The list {0} thus gives one entry with channel 0,
// which differs from an empty array.
Value channelListValue(const std::vector<int64_t>& channels) {
    std::vector<Value> out;
    for (int64_t c : channels) out.push_back(Value::dictionary({{"MWS_Channel_Number", Value(c)}}));
    return Value::array(std::move(out));
}

void RecordingWiFiService::setChannelMapToAvoid(const std::vector<int64_t>& channels) {
    writes.push_back({"MWS_Blacklisted_Channels", channelListValue(channels)});
}
void RecordingWiFiService::setWCI2ChannelMap(const std::vector<int64_t>& channels) {
    writes.push_back({"MWS_Coex_Enabled_Channels", channelListValue(channels)});
}
void RecordingWiFiService::setRxPriThreshold(int64_t threshold) {
    writes.push_back({"MWS_WLAN_RX_PRI_THRESHOLD", Value(threshold)});
}
void RecordingWiFiService::setRxAntennaPreference(uint32_t preference) {
    // Widened to a signed 64-bit integer, so a test must compare with Value(int64_t(...)).
    writes.push_back({"MWS_SWDIV_RX_POLICY", Value(int64_t(preference))});
}
void RecordingWiFiService::setTxAntennaPreference(uint32_t preference) {
    writes.push_back({"MWS_SWDIV_TX_POLICY", Value(int64_t(preference))});
}
void RecordingWiFiService::setAntennaCellPolicy(uint32_t policy) {
    writes.push_back({"MWS_SWDIV_CELL_POLICY", Value(int64_t(policy))});
}
void RecordingWiFiService::setAntennaSelection(const std::vector<int64_t>& words) {
    std::vector<Value> out;
    for (int64_t w : words) out.emplace_back(w);
    writes.push_back({"MWS_ANTENNA_SELECTION", Value::array(std::move(out))});
}
void RecordingWiFiService::setScanFrequencyProtectionWithChannels(const std::vector<std::vector<int64_t>>& entries) {
    // Each entry is a write of its own, numbered from 1; an empty list records nothing.
    int64_t index = 1;
    for (const auto& e : entries)
        writes.push_back({"MWS_SCAN_FREQ", Value::dictionary({{"INDEX", Value(index++)}, {"CHANNELS", channelListValue(e)}})});
}
void RecordingWiFiService::setTDDModeWithLTE(const std::vector<int64_t>& channels) {
    writes.push_back({"MWS_SET_LTE_TDD_MODE", channelListValue(channels)});
}

// Searches from the newest write back. The pointer refers into writes, so a further write or a
// clear can invalidate it.
const Value* RecordingWiFiService::last(const std::string& key) const {
    for (auto it = writes.rbegin(); it != writes.rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

size_t RecordingWiFiService::count(const std::string& key) const {
    size_t n = 0;
    for (const auto& w : writes) n += w.key == key;
    return n;
}

q::qpc_object_t networkConfigArgs(const LTELink& link) {
    q::qpc_object_t set = q::qpc_array_create();
    auto element = [&](uint64_t direction, int64_t kHz, double hz) {
        q::qpc_object_t e = q::qpc_dictionary_create();
        q::qpc_dictionary_set_uint64(e, "kCXNCellularNetworkConfiguration_BandInfoSet_DirectionMask", direction);
        q::qpc_dictionary_set_int64(e, "kCXNCellularNetworkConfiguration_BandInfoSet_CenterFreq", kHz);
        q::qpc_dictionary_set_double(e, "kCXNCellularNetworkConfiguration_BandInfoSet_Bandwidth", hz);
        q::qpc_array_append_value(set, e);
    };
    // Mask 1 marks the uplink and 2 the downlink. Both elements are sent even when a direction is
    // 0, as for a link known by its downlink alone.
    element(1, link.ulKHz, link.ulHz);
    element(2, link.dlKHz, link.dlHz);
    q::qpc_object_t args = q::qpc_dictionary_create();
    q::qpc_dictionary_set_value(args, "kCXNCellularNetworkConfiguration_LTEBandInformationSet", set);
    if (link.tddKey) q::qpc_dictionary_set_int64(args, link.tddKey, 2);
    return args;
}

void PolicyTest::SetUp() {
    CoexTest::SetUp();
    wifiService = std::make_shared<RecordingWiFiService>();
    // The lambda holds its own shared pointer, so all controllers get the same recorder.
    CXN_SetWiFiServiceFactory([service = wifiService](const std::weak_ptr<CXN_WiFiController>&) { return service; });
    installRealManager();
    startServer();
}

void PolicyTest::TearDown() {
    // Drops the factory, and with it the reference to this test's recorder, before the base class
    // cleans up.
    CXN_SetWiFiServiceFactory(nullptr);
    CoexTest::TearDown();
}

void PolicyTest::installRealManager() {
    // The platform load reads the logging switches: every category on from the start.
    ASSERT_TRUE(kestros::prefs::setAppValue(
        "LogInfo", Value::dictionary({{"LogEnable", "TRUE"}, {"LogToFile", "FALSE"}, {"LogLevels", "0xffffffff"}}),
        kCXNDebugDomain));
    // Tests call this again after changing preferences, since a new manager is needed to read them
    // at start.
    real = std::make_shared<RealPolicyManager>();
    CXN_InstallPolicyManager(real);
    CXN_Logging::setLogToSyslog(true);
    CXN_Logging::setCurrentLogLevel(0xFFFFFFFF);
}

Client PolicyTest::registered(int64_t kind) {
    Client c = connect({kind});
    c.registerAs(kind);
    // Waits for the registration to be handled, so callers can fetch the controller at once.
    drain();
    return c;
}

}  // namespace coexordd_testing
