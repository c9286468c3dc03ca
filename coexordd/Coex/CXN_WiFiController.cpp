/*
 * Keeps the last reported radio state and the last forwarded value of each driver setting, all
 * under mStateLock. A command compares its value with the recorded one, records it and copies the
 * client pointer under the lock, then calls the client after releasing it. A state report likewise
 * stores first and tells the policy manager after the release. The mutex is not recursive, so a
 * callback that queried the controller while the lock was held would block forever.
 */
#include "coexordd/Coex/CXN_WiFiController.h"

#include <mutex>

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_Message.h"
#include "coexordd/Coex/CXN_PolicyManager.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

using namespace kestros::qpc;
using kestros::plist::Value;
namespace cx = coexordd;

namespace {

std::mutex gFactoryMutex;
CXN_WiFiServiceFactory gFactory;

// Also the starting value of the three recorded channel lists. A first command with exactly this
// list therefore counts as a repeat and is not forwarded.
const cx::CXN_ChannelList kAllChannels{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
const cx::CXN_ChannelList kNoChannel{0};
// Eight nibbles of 3, the value that 255 is written as: no antenna is preferred anywhere.
constexpr uint32_t kNoAntennaPreference = 0x33333333;

std::string describe(const cx::CXN_ChannelList& list) {
    std::vector<Value> out;
    for (int64_t c : list) out.emplace_back(c);
    return Value::array(std::move(out)).description();
}

std::string describe(const cx::CXN_AntennaConfig& config) {
    std::vector<Value> out;
    for (const auto& [a, b] : config) out.push_back(Value::array({Value(a), Value(b)}));
    return Value::array(std::move(out)).description();
}

// The value is not masked, so anything other than 255 has to fit in four bits or it would spill
// into the neighbouring fields of the command word.
uint32_t nibble(int64_t v) { return v == 255 ? 3u : uint32_t(v); }

}  // namespace

void CXN_SetWiFiServiceFactory(CXN_WiFiServiceFactory factory) {
    std::lock_guard lock(gFactoryMutex);
    gFactory = std::move(factory);
}

CXN_WiFiServiceFactory CXN_GetWiFiServiceFactory() {
    std::lock_guard lock(gFactoryMutex);
    // Returns a copy, so the caller runs the factory without the lock and a later replacement does
    // not disturb a call in progress.
    return gFactory;
}

CXN_WiFiController::CXN_WiFiController()
    : mChannelsToBlacklist(kAllChannels), mChannelsToEnableWCI2(kAllChannels), mCDRXTDDEnabledChannels(kAllChannels) {
    CXN_Logging::logLevel(COEX_Trace, "WiFi controller init ");
}

CXN_WiFiController::~CXN_WiFiController() {
    CXN_Logging::logLevel(COEX_Trace, "WiFi controller dealloc ");
    // The client lives on the main queue's side: it goes there. A report of the client holds the
    // controller on the main queue for its call, so the last hold can end there; a hop onto the
    // queue the caller runs on would never return.
    if (std::shared_ptr<CXN_WiFiServiceInterface> service = std::move(mWiFiService)) {
        const kestros::dispatch::QueuePtr main = kestros::dispatch::Queue::main();
        // The client is released inside the block, not when the block itself is destroyed, so this
        // hold ends on the main queue. sync waits, so that has happened before the destructor
        // returns.
        if (main->isCurrent()) service.reset();
        else main->sync([service = std::move(service)]() mutable { service.reset(); });
    }
}

void CXN_WiFiController::initWithConnection(qpc_connection_t connection, int64_t processId) {
    CXN_RadioController::initWithConnection(std::move(connection), processId);
    if (CXN_WiFiServiceFactory factory = CXN_GetWiFiServiceFactory()) {
        // Needs a controller already owned by a shared pointer, which is why this work is here and
        // not in the constructor. The pointer is weak so that the client does not keep its owner
        // alive.
        std::weak_ptr<CXN_WiFiController> self = std::static_pointer_cast<CXN_WiFiController>(shared_from_this());
        std::shared_ptr<CXN_WiFiServiceInterface> service;
        // sync returns after the block has run, so capturing the locals by reference is valid.
        // This must not be called from the main queue, which would then wait for itself.
        kestros::dispatch::Queue::main()->sync([&] { service = factory(self); });
        setWiFiService(std::move(service));
    }
    // Has to follow setWiFiService, as without a client the list would not be sent. The recorded
    // state starts as enabled on channels 1 to 13, so this off with [0] counts as a change and
    // goes out.
    configureWCI2(false, kNoChannel);
}

void CXN_WiFiController::setWiFiService(std::shared_ptr<CXN_WiFiServiceInterface> service) {
    std::lock_guard lock(mStateLock);
    // The recorded settings stay as they are, so a replacement client receives just the commands
    // that differ from them.
    mWiFiService = std::move(service);
}

void CXN_WiFiController::handleMessage(const qpc_object_t& message) {
    // The level is tested first so that the message is not turned into text when nobody will see
    // it.
    if (CXN_Logging::checkLevelEnabled(COEX_Detail))
        CXN_Logging::logLevel(COEX_Detail, "Received message %s", qpc_copy_description(message).c_str());
    CXN_Logging::logLevel(COEX_Error, "WiFi: Unhandled Message");
}

std::string CXN_WiFiController::description() const {
    auto service = getWiFiServices();
    return "WiFi :" + (service ? service->description() : std::string("(null)"));
}

// Queries.

int32_t CXN_WiFiController::getRadioState() const {
    std::lock_guard lock(mStateLock);
    return mWiFiState;
}

// During hotspot mode this is still the channel from before it; hsChannel gives the hotspot's.
// State and channel are read under separate locks, so a report can fall between the two calls.
int32_t CXN_WiFiController::getWiFiAssociatedChannel() const {
    std::lock_guard lock(mStateLock);
    return mWiFiChannel;
}

int32_t CXN_WiFiController::hsChannel() const {
    std::lock_guard lock(mStateLock);
    return mHSChannel;
}

bool CXN_WiFiController::powerState() const {
    std::lock_guard lock(mStateLock);
    return mPowerState;
}

bool CXN_WiFiController::lteScanFrequencyProtection() const {
    std::lock_guard lock(mStateLock);
    return mLTEScanFrequencyProtection;
}

bool CXN_WiFiController::wifiWCI2State() const {
    std::lock_guard lock(mStateLock);
    return mWiFiWCI2State;
}

std::shared_ptr<CXN_WiFiServiceInterface> CXN_WiFiController::getWiFiServices() const {
    std::lock_guard lock(mStateLock);
    return mWiFiService;
}

// Asks the client at the moment of the call, whereas powerState returns what was last reported.
// Without a client the answer is false.
bool CXN_WiFiController::getWiFiState() const {
    auto service = getWiFiServices();
    return service && service->isPoweredOn();
}

bool CXN_WiFiController::isAssociated() const {
    auto service = getWiFiServices();
    return service && service->isAssociated();
}

// Delegate operations.

void CXN_WiFiController::WiFiStateChanged(int32_t state, int32_t channel) {
    {
        std::lock_guard lock(mStateLock);
        CXN_Logging::logLevel(COEX_Trace, "Wifi State %d and Channel %d Changed To: State %d Channel %d", int(mWiFiState),
                              int(mWiFiChannel), int(state), int(channel));
        if (state == mWiFiState && channel == mWiFiChannel) return;
        mWiFiState = state;
        // After an association on channel 36, a hotspot report on 6 sets mHSChannel to 6 and
        // leaves mWiFiChannel at 36. A later non-hotspot report on 40 sets them to 0 and 40.
        if (state == cx::kWiFiStateHotspot) {
            // The association channel stays what it was.
            mHSChannel = channel;
            CXN_Logging::logLevel(COEX_Trace, "AP Mode Channel = %d", int(channel));
        } else {
            mHSChannel = 0;
            mWiFiChannel = channel;
        }
    }
    // Outside the block above, because the policy manager may query this controller and the
    // getters take the same lock.
    CXN_PolicyManagerSingleton().updateControllerState(kCXNEventWiFiState);
}

void CXN_WiFiController::WiFiErrorReport() { CXN_PolicyManagerSingleton().handleErrorReport(kCXNConditionWiFi); }

// Stores the state without telling the policy manager; the delegate that calls this raises the
// event. A repeated power on leaves scan protection as it was, and just the step from off to on
// clears it.
void CXN_WiFiController::powerStateChanged(bool powered) {
    std::lock_guard lock(mStateLock);
    CXN_Logging::logLevel(COEX_Trace, "WiFi Power State changed to %d", int(powered));
    // Scan protection goes out once per power cycle.
    if (!mPowerState && powered) mLTEScanFrequencyProtection = false;
    mPowerState = powered;
}

// Commands.

void CXN_WiFiController::configureWCI2(bool enable, const cx::CXN_ChannelList& channels) {
    {
        std::lock_guard lock(mStateLock);
        // The new list is deliberately not recorded in this method: setWCI2ChannelMap would then
        // take it for one already sent. If the flag alone changes, it is stored and the unchanged
        // list is not sent again.
        if (enable == mWiFiWCI2State && channels == mChannelsToEnableWCI2) return;
        CXN_Logging::logLevel(COEX_Trace, "Set WiFi WCI2 to : %s", enable ? "Enable" : "Disable");
        mWiFiWCI2State = enable;
    }
    // The flag itself is not sent: WCI-2 off reaches the driver as the list [0].
    setWCI2ChannelMap(channels);
}

void CXN_WiFiController::setChannelMapToAvoid(const cx::CXN_ChannelList& channels) {
    std::shared_ptr<CXN_WiFiServiceInterface> service;
    {
        std::lock_guard lock(mStateLock);
        if (channels == mChannelsToBlacklist) {
            CXN_Logging::logLevel(COEX_Detail, "Already Blacklisted channels %s", describe(channels).c_str());
            return;
        }
        // Tested before recording, so a list refused for want of a client does not count as
        // forwarded and the same command goes through once a client is set.
        if (!mWiFiService) return;
        mChannelsToBlacklist = channels;
        // The copy keeps the client alive through the call below even if setWiFiService replaces
        // it meanwhile.
        service = mWiFiService;
    }
    CXN_Logging::logLevel(COEX_Detail, "Setting LTE blacklist channel map: %s", describe(channels).c_str());
    service->setChannelMapToAvoid(channels);
}

void CXN_WiFiController::setWCI2ChannelMap(const cx::CXN_ChannelList& channels) {
    std::shared_ptr<CXN_WiFiServiceInterface> service;
    {
        std::lock_guard lock(mStateLock);
        if (channels == mChannelsToEnableWCI2) {
            CXN_Logging::logLevel(COEX_Detail, "Already Coex Enabled on channels %s", describe(channels).c_str());
            return;
        }
        if (!mWiFiService) {
            CXN_Logging::logLevel(COEX_Warning, "Service not initialized yet, cant set WCI2ChannelMap");
            return;
        }
        mChannelsToEnableWCI2 = channels;
        service = mWiFiService;
    }
    CXN_Logging::logLevel(COEX_Detail, "Setting LTE Coex enabled channel map: %s", describe(channels).c_str());
    service->setWCI2ChannelMap(channels);
}

void CXN_WiFiController::setWiFiRxPriorityThreshold(int64_t threshold) {
    std::shared_ptr<CXN_WiFiServiceInterface> service;
    {
        std::lock_guard lock(mStateLock);
        // The recorded threshold starts at 255, so a first command of 255 sends nothing.
        if (threshold == mConfiguredRxPriThreshold || !mWiFiService) return;
        mConfiguredRxPriThreshold = threshold;
        service = mWiFiService;
    }
    service->setRxPriThreshold(threshold);
}

// The first pair is for 2G and the last for 5G, and within a pair the first value is core 0's.
// Each core has one byte, 2G in its low nibble and 5G in its high one. For {{1, 2}, {255, 0}},
// core 0 gives 0x31 and core 1 gives 0x02, so the word is 0x33330231. A single pair serves both
// bands.
uint32_t CXN_WiFiController::antennaCommandWord(const cx::CXN_AntennaConfig& config) {
    // The upper half stays at 3s, since the two cores fill just the lower 16 bits.
    uint32_t word = 0x33330000;
    // Must come before front and back, which need at least one pair.
    if (config.empty()) return kNoAntennaPreference;
    const auto& g2 = config.front();
    const auto& g5 = config.back();
    for (int core = 0; core < 2; ++core) {
        const int64_t v2 = core == 0 ? g2.first : g2.second;
        word |= nibble(v2) << (8 * core);
        CXN_Logging::logLevel(COEX_Detail, "2G Core %d config Command = 0x%x Antenna Config = %s", core, word,
                              describe(config).c_str());
        const int64_t v5 = core == 0 ? g5.first : g5.second;
        word |= nibble(v5) << (8 * core + 4);
        CXN_Logging::logLevel(COEX_Detail, "5G Core %d config Command = 0x%x Antenna Config = %s", core, word,
                              describe(config).c_str());
    }
    return word;
}

void CXN_WiFiController::updateAntennaPreference(const cx::CXN_AntennaConfig& config, int64_t cellPolicy) {
    std::shared_ptr<CXN_WiFiServiceInterface> service;
    {
        std::lock_guard lock(mStateLock);
        // The recorded configuration starts as all 255, so asking for no preference at the start
        // sends nothing.
        if (config == mCurrentAntennaConfig || !mWiFiService) return;
        mCurrentAntennaConfig = config;
        service = mWiFiService;
    }
    CXN_Logging::logLevel(COEX_Info, "Setting WiFi Antenna Config: %s", describe(config).c_str());
    const uint32_t word = antennaCommandWord(config);
    // Both directions go back to no preference before a new word is written.
    service->setRxAntennaPreference(kNoAntennaPreference);
    service->setTxAntennaPreference(kNoAntennaPreference);
    // A configuration of all 255, or an empty one, yields 0x33333333. The two calls above are then
    // the whole command, and the cell policy is not sent.
    if (word != kNoAntennaPreference) {
        service->setTxAntennaPreference(word);
        service->setRxAntennaPreference(word);
        service->setAntennaCellPolicy(uint32_t(cellPolicy));
    }
}

void CXN_WiFiController::updateAntennaSelection(const cx::CXN_AntennaSelectionWords& words) {
    std::shared_ptr<CXN_WiFiServiceInterface> service;
    {
        std::lock_guard lock(mStateLock);
        // Starts as four zeros, so a first selection of all zeros is not forwarded.
        if (words == mCurrentAntennaSelection || !mWiFiService) return;
        mCurrentAntennaSelection = words;
        service = mWiFiService;
    }
    service->setAntennaSelection(std::vector<int64_t>(words.begin(), words.end()));
}

void CXN_WiFiController::setScanFrequencyProtectionChannels(const std::vector<cx::CXN_ChannelList>& channels) {
    std::shared_ptr<CXN_WiFiServiceInterface> service;
    {
        std::lock_guard lock(mStateLock);
        // Tests a flag and not the channels: once a list has gone out, even a different one is
        // ignored until a power-off followed by a power-on clears the flag.
        if (mLTEScanFrequencyProtection || !mWiFiService) return;
        mLTEScanFrequencyProtection = true;
        service = mWiFiService;
    }
    service->setScanFrequencyProtectionWithChannels(channels);
}

void CXN_WiFiController::setTDDModeWithLTE(bool on, const cx::CXN_ChannelList& channels) {
    std::shared_ptr<CXN_WiFiServiceInterface> service;
    {
        std::lock_guard lock(mStateLock);
        // Mode and list must both match to count as a repeat. The start is off with channels 1 to
        // 13.
        if (on == mLTECDRXTDDMode && channels == mCDRXTDDEnabledChannels) return;
        if (!mWiFiService) return;
        mLTECDRXTDDMode = on;
        mCDRXTDDEnabledChannels = channels;
        service = mWiFiService;
    }
    CXN_Logging::logLevel(COEX_Info, "Setting WiFi-LTE CDRX TDD Mode: %d", int(on));
    // The driver is told of off by the list [0], while the caller's list is what was recorded. On
    // with [1, 2] sends [1, 2], and off with [1, 2] then sends [0].
    service->setTDDModeWithLTE(on ? channels : kNoChannel);
}
