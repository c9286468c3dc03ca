/*
 * Decides how the cellular, Wi-Fi and BT radios share the air, and throttles the VSR rate when
 * they clash. Sessions store one controller per client kind; session changes and events then post
 * handlers to the server queue, which take no lock and so have to run there one at a time. A
 * handler works out the cellular band afresh from the link's frequencies, weighs it against the
 * platform's policy and the operator's switch, and pushes the result to the controllers present.
 * The single instance is built on first use under a mutex.
 */
#include "coexordd/Coex/CXN_PolicyManager.h"

#include <mutex>

#include "coexordd/Coex/CXN_BTController.h"
#include "coexordd/Coex/CXN_CellularController.h"
#include "coexordd/Coex/CXN_Controller.h"
#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_LoggingSink.h"
#include "coexordd/Coex/CXN_Message.h"
#include "coexordd/Coex/CXN_Server.h"
#include "coexordd/Coex/CXN_Session.h"
#include "coexordd/Coex/CXN_VSRController.h"
#include "coexordd/Coex/CXN_WiFiController.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/telephony/TelephonyCenter.h"

using kestros::plist::Value;
namespace cx = coexordd;

namespace {

// int64_t is long on some platforms and long long on others; the cast makes the argument match
// %lld on both.
long long ll(int64_t v) { return static_cast<long long>(v); }

std::string describe(const cx::CXN_AFHMap& map) { return Value::data(map).description(); }

std::string describe(const std::set<std::string>& names) {
    std::vector<Value> out;
    for (const auto& n : names) out.emplace_back(n);
    return Value::array(std::move(out)).description();
}

const cx::CXN_ChannelList kNoChannel{0};

}  // namespace

// No controller is registered yet, so nothing is sent to a radio here. The constructor fills the
// members that the handlers send later, when a client arrives or reports a change.
CXN_PolicyManager::CXN_PolicyManager() {
    // 1. Controllers start cleared; the platform and the monitor come first.
    mPlatformInfo = cx::CXN_PlatformManager::create(std::make_shared<CXN_LoggingSink>());
    mMonitor = CXN_CoexMonitor::create();
    const cx::CXN_PlatformManager& p = *mPlatformInfo;

    // 2. Support and logging.
    mCoexSupported = p.coexSupported();
    mIRATSupported = p.iRATSupported();
    mLoggingEnabled = p.isLoggingEnabled();
    mLoggingToFileEnabled = p.isLoggingToFileEnabled();
    CXN_Logging::logLevel(COEX_Info, "Active CXO Policies on this platform (%lld) is Coex :%llu iRAT:%lld Logging:%d",
                          ll(int64_t(p.cxoPlaformId())), static_cast<unsigned long long>(mCoexSupported),
                          ll(int64_t(mIRATSupported)), int(mLoggingEnabled));

    // 3-6. The platform's policy.
    mIsWCI2DisabledForOperator = false;
    mActivePolicies = p.cxoCoexActivePolicies();
    // This word is the working switch for WCI-2: other methods compare it with 0 before they turn
    // the feature on. It is 0 when the platform lacks the policy or the operator has disabled it.
    mWCI2CoexPolicy = p.isActivePolicy(cx::kPolicyWCI2Mode) ? p.cxoWCI2CoexPolicy() : 0;
    mPreferredBTAFHMap = p.cxoCoexBTAFHMapDefault();
    // Keeps the low byte: 255 stays 255, while 256 would become 0.
    mPreferredBTRole = static_cast<uint8_t>(p.cxoCoexBTPreferredRole() & 0xFF);
    CXN_Logging::logLevel(COEX_Info, "Active Policy: %s, AFH: %s, Role: %d", describe(mActivePolicies).c_str(),
                          describe(mPreferredBTAFHMap).c_str(), int(mPreferredBTRole));

    // 7. The operator may switch WCI-2 off.
    std::optional<Value> disable = readDisableCoex();
    if (!disable) {
        CXN_Logging::logLevel(COEX_Warning, "%s not found in %s", kCXNDisableCoexKey, kCXNOperatorDomain);
        return;
    }
    // A value of another type is ignored, which leaves WCI-2 as the platform has it, just as a
    // missing key does.
    if (disable->isBool()) {
        mIsWCI2DisabledForOperator = disable->boolValue();
        // "WCI2Mode" stays in the set; only the policy word goes to 0.
        if (mIsWCI2DisabledForOperator) mWCI2CoexPolicy = 0;
        CXN_Logging::logLevel(COEX_Info, "WCI2 Policy For Operator = %d", int(mIsWCI2DisabledForOperator));
    }
}

CXN_PolicyManager::~CXN_PolicyManager() = default;

// Synchronises the domain before reading, so the copy is taken from refreshed preferences. An
// empty result means the key is absent; both callers then treat the operator as not having
// disabled WCI-2.
std::optional<Value> CXN_PolicyManager::readDisableCoex() {
    kestros::prefs::appSynchronize(kCXNOperatorDomain);
    return kestros::prefs::copyAppValue(kCXNDisableCoexKey, kCXNOperatorDomain);
}

// Entry points.

void CXN_PolicyManager::updateControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind) {
    // The block owns a reference to the controller, which keeps it alive until the handler has
    // run. It holds the manager by plain pointer, so the manager has to outlive the work it
    // queues.
    CXN_ServerSingleton().getQueue()->async([this, controller = std::move(controller), kind]() mutable {
        handleUpdateControllerSession(std::move(controller), kind);
    });
}

void CXN_PolicyManager::updateControllerState(uint64_t event) {
    CXN_ServerSingleton().getQueue()->async([this, event] { handleSessionNotification(event); });
}

void CXN_PolicyManager::handleErrorReport(int32_t condition) {
    // The band is worked out when the block runs, since the cellular controller may be touched
    // only on the queue. It is therefore the band at handling time, not at the moment of the
    // report.
    CXN_ServerSingleton().getQueue()->async([this, condition] {
        CXN_Logging::logLevel(COEX_Warning, "Error Report in CoexCondition:%d", int(condition));
        if (mMonitor) mMonitor->updateCoexErrorFor(condition, int(getCellularCoexBand()));
    });
}

void CXN_PolicyManager::updateOnOperatorBundleChanged() {
    // The notification arrives on the main thread; the manager's state belongs to the server queue.
    CXN_ServerSingleton().getQueue()->async([this] { handleOperatorBundleChanged(); });
}

void CXN_PolicyManager::sendMessage(int64_t kind, const kestros::qpc::qpc_object_t& message) {
    // Runs on the caller's thread instead of being posted. When no session of that kind is listed,
    // the message is dropped without a log.
    if (auto session = CXN_ServerSingleton().getSessionFromListForProcess(kind)) session->sendMessage(message);
}

void CXN_PolicyManager::handleSessionNotification(uint64_t event) {
    // VSR configuration and BT audio share a handler because the throttling decision needs both
    // the call state and the audio type. Unknown events are ignored.
    switch (event) {
        case kCXNEventWiFiState: handleWiFiConfigChange(); break;
        case kCXNEventWiFiPower: handleWiFiPowerStateChange(); break;
        case kCXNEventVSRConfig:
        case kCXNEventBTAudio: handleVSRCall(); break;
        case kCXNEventCellularConfig: handleCellularNetworkUpdate(); break;
        case kCXNEventBTConnection: handleBTAvailability(); break;
        case kCXNEventBTLocalState: handleBTPowerStateChange(); break;
        default: break;
    }
}

// Sessions.

void CXN_PolicyManager::handleUpdateControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind) {
    // The cast yields null for a null controller or one of another class, so either clears the
    // slot; a release relies on this by passing nullptr. Other kinds store nothing but still run
    // the steps below.
    switch (kind) {
        case CXNWiFi: mWiFi = std::dynamic_pointer_cast<CXN_WiFiController>(controller); break;
        case CXNVisoral: mVSR = std::dynamic_pointer_cast<CXN_VSRController>(controller); break;
        case CXNCellular: mCellular = std::dynamic_pointer_cast<CXN_CellularController>(controller); break;
        case CXNBT: mBT = std::dynamic_pointer_cast<CXN_BTController>(controller); break;
        default: break;
    }
    // Comes after the slot is set, because the reactions read the members: after a registration
    // they see the new controller, after a release the empty slot.
    handleControllerAvailability(kind);
    updateCoexMonitorState(getCellularCoexBand());
}

void CXN_PolicyManager::releaseControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind) {
    CXN_ServerSingleton().getQueue()->async(
        [this, controller = std::move(controller), kind] { handleReleaseControllerSession(controller, kind); });
}

void CXN_PolicyManager::handleReleaseControllerSession(const std::shared_ptr<CXN_Controller>& controller, int64_t kind) {
    // A second client of the kind registered after this one: the manager holds its controller,
    // which stays while that client lives. The reaction runs as for any session change.
    std::shared_ptr<CXN_Controller> held = heldController(kind);
    // Example: client A registers controller a, then client B of the same kind registers b, which
    // takes the slot. When A leaves, held is b and differs from a, so b is stored again and stays.
    // When B leaves, held equals the controller and the slot is cleared.
    if (held && held != controller) {
        CXN_Logging::logLevel(COEX_Warning, "A %s client left; keeping the controller of the other %s client",
                              CXN_ClientKindText(kind), CXN_ClientKindText(kind));
        handleUpdateControllerSession(std::move(held), kind);
        return;
    }
    handleUpdateControllerSession(nullptr, kind);
}

// Null means either an empty slot or a kind for which the manager keeps no controller.
std::shared_ptr<CXN_Controller> CXN_PolicyManager::heldController(int64_t kind) const {
    switch (kind) {
        case CXNWiFi: return mWiFi;
        case CXNVisoral: return mVSR;
        case CXNCellular: return mCellular;
        case CXNBT: return mBT;
        default: return nullptr;
    }
}

void CXN_PolicyManager::handleControllerAvailability(int64_t kind) {
    CXN_Logging::logLevel(COEX_Trace, "Handle Controller avaliability for %s", CXN_ClientKindText(kind));
    // Without a cellular link there is no transmission to coordinate with, so the other radios are
    // told to stop. This happens on a session change of any kind, not just when the cellular
    // client leaves.
    if (!mCellular) configureAllWCI2(false);
    // After a release mVSR is already null, so the call configuration is requested on registration
    // alone.
    if (kind == CXNVisoral && mVSR) mVSR->getVisoralCallConfig();
    if (kind == CXNWiFi) handleWiFiPowerStateChange();
    if (kind == CXNBT) CXN_Logging::logLevel(COEX_Trace, "BT Registered");
}

// Operator preference.

void CXN_PolicyManager::handleOperatorBundleChanged() {
    CXN_Logging::logLevel(COEX_Warning, "Operator Bundle Changed : Prev = %d", int(mIsWCI2DisabledForOperator));
    // Asks the platform rather than mActivePolicies, because the code below erases WCI2Mode from
    // that set when the operator disables it. Testing the set would return here from then on, and
    // WCI-2 could not be enabled again.
    if (!mPlatformInfo->isActivePolicy(cx::kPolicyWCI2Mode)) {
        CXN_Logging::logLevel(COEX_Info, "WCI2 is Disabled on Platform");
        return;
    }
    // A missing or non-boolean value counts as not disabled. If the flag was true and the new
    // operator's settings lack the key, disabled is false, the two differ, and WCI-2 is enabled
    // again.
    bool disabled = false;
    std::optional<Value> value = readDisableCoex();
    if (!value) {
        CXN_Logging::logLevel(COEX_Error, "%s not found in %s", kCXNDisableCoexKey, kCXNOperatorDomain);
    } else if (value->isBool()) {
        disabled = value->boolValue();
        CXN_Logging::logLevel(COEX_Warning, "New WCI2 Disabled For Operator = %d", int(disabled));
    }
    // A notification that changes nothing ends here, so the radios are not reconfigured for it.
    if (disabled == mIsWCI2DisabledForOperator) return;
    mIsWCI2DisabledForOperator = disabled;
    CXN_Logging::logLevel(COEX_Info, "Coex Disable Policy Changed");
    if (disabled) {
        CXN_Logging::logLevel(COEX_Warning, "Disabling WCI2");
        configureAllWCI2(false);
        mActivePolicies.erase(std::string(cx::kPolicyWCI2Mode));
        // With the word at 0, a later enableAllWCI2 no longer turns WCI-2 on at Wi-Fi or BT, and
        // sends 0 to cellular.
        mWCI2CoexPolicy = 0;
    } else {
        CXN_Logging::logLevel(COEX_Warning, "Enabling back WCI2");
        mActivePolicies.insert(std::string(cx::kPolicyWCI2Mode));
        // Has to be restored before the re-evaluation below, which reads the word while it
        // configures the radios; with the old 0 they would stay off.
        mWCI2CoexPolicy = mPlatformInfo->cxoWCI2CoexPolicy();
        handleCellularNetworkUpdate();
    }
}

// Band and condition.

int64_t CXN_PolicyManager::getCellularCoexBand() const {
    const double ul = mCellular ? mCellular->ulCenterFreq() : 0;
    const double ulBW = mCellular ? mCellular->ulBandwidth() : 0;
    const double dl = mCellular ? mCellular->dlCenterFreq() : 0;
    const double dlBW = mCellular ? mCellular->dlBandwidth() : 0;
    const cx::CXN_PlatformManager& p = *mPlatformInfo;
    // The first match wins, so a link that satisfies both the 40A and 40B tests reports 40A. A TDD
    // link is tested against bands 40 and 41 only, any other link against band 7 only.
    if (mCellular && mCellular->tddBand()) {
        if (p.isBand40ACoexActiveForULFreq(ul, ulBW, dl, dlBW)) return cx::kCoexBand40A;
        if (p.isBand40BCoexActiveForULFreq(ul, ulBW, dl, dlBW)) return cx::kCoexBand40B;
        if (p.isBand41A1CoexActiveForULFreq(ul, ulBW, dl, dlBW)) return cx::kCoexBand41A1;
        if (p.isBand41A2CoexActiveForULFreq(ul, ulBW, dl, dlBW)) return cx::kCoexBand41A2;
    } else if (p.isBand7CoexActiveForULFreq(ul, ulBW, dl, dlBW)) {
        return cx::kCoexBand7;
    }
    return cx::kCoexBandNone;
}

bool CXN_PolicyManager::isInCoexCondition() {
    // Stricter than the band alone: it also needs a cellular controller and platform support. A
    // platform without support can thus report a band here and still not be in the coex condition.
    if (!mCellular || mCoexSupported == 0 || getCellularCoexBand() == cx::kCoexBandNone) return false;
    CXN_Logging::logLevel(COEX_Info, "In Coex Band: Cell UL %f : %f", mCellular->ulCenterFreq(), mCellular->ulBandwidth());
    return true;
}

// This and the next two accessors lend a plain pointer, null while no such client is registered.
// The slot owns the object, so the pointer must not be kept beyond a session change.
const cx::CXN_CellularLinkState* CXN_PolicyManager::cellular() const { return mCellular.get(); }

cx::CXN_WiFiCoexControl* CXN_PolicyManager::wifi() { return mWiFi.get(); }

cx::CXN_BTAntennaControl* CXN_PolicyManager::bluetooth() { return mBT.get(); }

bool CXN_PolicyManager::wifiPowered() const { return mWiFi && mWiFi->powerState(); }

// A missing controller reads as 0, the same as BT off. Elsewhere a nonzero state allows WCI-2
// set-up, and state 2 is the one in which the preferred map and role are sent.
int32_t CXN_PolicyManager::btState() const { return mBT ? mBT->getBTState() : 0; }

// Video call.

void CXN_PolicyManager::handleVSRCall() {
    const int64_t band = getCellularCoexBand();
    const bool coex = isInCoexCondition();
    CXN_Logging::logLevel(COEX_Trace, "VSR evaluation, coex condition %d", int(coex));
    const bool call = mVSR && mVSR->getVSRState();
    // Absent controllers read as 0 and so count as radios that are off. With no BT client the
    // audio type is 0, never 3, and the rate is not throttled.
    const int32_t bt = btState();
    const int32_t audio = mBT ? mBT->getAudioConnectionType() : 0;
    const int32_t wifiState = mWiFi ? mWiFi->getRadioState() : 0;
    CXN_Logging::logLevel(COEX_Info, "Current radio states are %s, %s, %s",
                          bt == 0 ? "BT OFF" : (audio == 3 ? "BT ON : HFP" : "BT ON : Other"),
                          wifiState == 0 ? "WiFi OFF" : (wifiState == 1 ? "WiFi ON" : "WiFi ON : Associated"),
                          call ? "VSR ON" : "VSR OFF");
    if (mVSR) {
        // Throttles when all of these hold: coex condition, a running call, HFP audio (3), and
        // Wi-Fi off or not associated (0 or 1). With Wi-Fi state 2 the same call gets the reset
        // instead. Since every other case resets, an earlier throttle is lifted as soon as one
        // condition ends and this runs again.
        if (coex && call && audio == 3 && (wifiState == 0 || wifiState == 1))
            mVSR->setVSRRate(mPlatformInfo->getThrottledVSRrate());
        else
            mVSR->resetVSRRate();
    }
    updateCoexMonitorState(band);
}

// The full re-evaluation after a cellular network change.

void CXN_PolicyManager::handleCellularNetworkUpdate() {
    // Both results are taken once and used to the end, so the steps below act on the same view of
    // the link.
    const bool coex = isInCoexCondition();
    const int64_t band = getCellularCoexBand();
    CXN_Logging::logLevel(COEX_Info, "Cellular network cellularCoexBand = %d", int(band));
    const cx::CXN_PlatformManager& p = *mPlatformInfo;
    switch (band) {
        case cx::kCoexBand7: mPreferredBTAFHMap = p.cxoCoexBTB7AFHMap(); break;
        case cx::kCoexBand40A: mPreferredBTAFHMap = p.cxoCoexBTB40AAFHMap(); break;
        case cx::kCoexBand40B: mPreferredBTAFHMap = p.cxoCoexBTB40BAFHMap(); break;
        case cx::kCoexBand41A1: mPreferredBTAFHMap = p.cxoCoexBTB41A1AFHMap(); break;
        case cx::kCoexBand41A2: mPreferredBTAFHMap = p.cxoCoexBTB41A2AFHMap(); break;
        case cx::kCoexBandNone: mPreferredBTAFHMap = p.cxoCoexBTAFHMapDefault(); break;
        // An unknown band leaves the previous map in place.
        default: CXN_Logging::logLevel(COEX_Error, "Invalid Cellular Band"); break;
    }
    // Band 40A takes the high threshold; the other bands, and no band at all, take the low one.
    if (mCellular)
        mCellular->setRBThreshold(band == cx::kCoexBand40A ? p.cxoCoexWCI2ModeRBThresholdHigh()
                                                           : p.cxoCoexWCI2ModeRBThresholdLow());
    CXN_Logging::logLevel(COEX_Detail, "AFH Config %d in Use preferred AFH:%s", int(band),
                          describe(mPreferredBTAFHMap).c_str());
    const int32_t bt = btState();
    if (!mBT) CXN_Logging::logLevel(COEX_Warning, "BT not available");
    if (!wifiPowered()) CXN_Logging::logLevel(COEX_Warning, "WiFi not available");

    mChannelMaps.configureForLTECDRXWiFiTDD();
    // With coex false this actively switches WCI-2 off, which is how a link that has left the coex
    // band stops the radios' earlier set-up.
    configureAllWCI2(coex);
    mAntennas.configureAntennaForCoex();

    // Bands 40A and 40B ask for role 0, everything else for 255. This replaces the role the
    // constructor took from the platform, and is kept in the member so that BT coming up later
    // receives it.
    mPreferredBTRole = (band == cx::kCoexBand40A || band == cx::kCoexBand40B) ? 0 : 255;
    // In other states the map and role just stay in the members; handleBTAvailability sends them
    // once the state is 2.
    if (mBT && bt == 2) {
        mBT->updatePreferredAFHMap(mPreferredBTAFHMap);
        mBT->updatePreferredRole(mPreferredBTRole);
    }
    if (mBT && bt != 0) {
        if (mWCI2CoexPolicy != 0 && coex) mBT->configureWCI2Nudging(mCellular.get());
        // Outside a coex band a null link is passed, the same call disableAllWCI2 makes, so BT is
        // not left with the old cellular parameters.
        mBT->updateMWSChannelParameters(band == cx::kCoexBandNone ? nullptr : mCellular.get());
    }
    // These three come before the Wi-Fi step, which consults the 3Fo channel list and then has the
    // channel map configured.
    mChannelMaps.configureWiFiChannelsForGPS();
    mChannelMaps.configureWiFiChannelsFor3Fo();
    mChannelMaps.configureWiFiChannelsForIMD3Cell();
    // Skipped while Wi-Fi is absent or off; its power event runs the same handler later.
    if (wifiPowered()) handleWiFiConfigChange();
    handleVSRCall();
    updateCoexMonitorState(band);
}

// Radio reactions.

void CXN_PolicyManager::handleWiFiPowerStateChange() {
    CXN_Logging::logLevel(COEX_Trace, "Updating Policy for WiFi Power State %d", int(wifiPowered()));
    mChannelMaps.configureForLTECDRXWiFiTDD();
    if (mCellular) {
        const bool inBand = mCellular->isInCoexBand();
        // The conditional applies to the whole && expression: the policy word goes out when the
        // link is in band and at least one other radio is on. In band with Wi-Fi off and BT state
        // 0 it sends 0; with BT state 1 it sends the word.
        mCellular->updateWCI2CoexPolicy(inBand && (wifiPowered() || btState() != 0) ? mWCI2CoexPolicy : 0);
    }
    handleWiFiConfigChange();
}

void CXN_PolicyManager::handleWiFiConfigChange() {
    const cx::CXN_PlatformManager& p = *mPlatformInfo;
    if (mWiFi && isActivePolicy(cx::kPolicyLTEScanProtection))
        mWiFi->setScanFrequencyProtectionChannels(p.cxoCoexScanProtectionWiFiChannels());
    if (mCellular) {
        // The reduced transmit power needs all three: Wi-Fi associated on 2G, the cellular link at
        // the lower edge of band 7, and Wi-Fi near that edge. Otherwise the maximum is sent, which
        // lifts an earlier reduction.
        const bool nearEdge = mWiFi && mWiFi->isAssociatedOn2G() && mCellular->isInCoexBand7LowerEdge() &&
                              mWiFi->isNearB7LowerEdge();
        mCellular->updateControllerTxPower(nearEdge ? p.cxoCoexLTEMaxTxPowerLow() : p.cxoCoexLTEMaxTxPowerMax());
    }
    if (mWiFi && mWiFi->isAssociatedOn2G()) {
        const int32_t channel = mWiFi->getWiFiAssociatedChannel();
        // Channel 0 is taken as no known channel. The check precedes the send below, so that a hit
        // on the 3Fo list raises its threshold in the same pass.
        if (channel != 0 && cx::CXN_WiFiChannelMaps::isWiFiChannel(channel, mChannelMaps.wifiBlacklistChannelsFor3Fo())) {
            mChannelMaps.setWifiRxPriThreshold(p.cxoCoexWiFiPriThresholdMed());
            CXN_Logging::logLevel(COEX_Detail, "WiFi associated on 3Fo Impacted Channel :%d", int(channel));
        }
    }
    if (mWCI2CoexPolicy != 0) {
        CXN_Logging::logLevel(COEX_Info, "Setting Rx Pri Threshold :%lld", ll(mChannelMaps.wifiRxPriThreshold()));
        if (mWiFi) mWiFi->setWiFiRxPriorityThreshold(mChannelMaps.wifiRxPriThreshold());
    }
    mChannelMaps.configureWiFiChannelMap();
    mAntennas.configureAntennaForCoex();
}

void CXN_PolicyManager::handleBTPowerStateChange() {
    CXN_Logging::logLevel(COEX_Trace, "Updating Policy for BT Power State %d", int(mBT && mBT->btPowerState()));
    // Initialisation has to come first because it turns WCI-2 off at BT; handleBTAvailability then
    // turns it on again if the link is in the coex condition. In the reverse order BT would be
    // left with it off.
    if (mBT && mBT->btPowerState()) initOnBTAvailability();
    handleBTAvailability();
}

void CXN_PolicyManager::initOnBTAvailability() {
    CXN_Logging::logLevel(COEX_Trace, "BT init on Availability");
    if (!mBT) return;
    if (isActivePolicy(cx::kPolicyAntennaSwitchCoex)) mBT->getCurrentBTAntennaSetting();
    mBT->configureWCI2(false);
    // Sent here whatever the connection state, unlike in the other handlers, which wait for state
    // 2.
    mBT->updatePreferredAFHMap(mPreferredBTAFHMap);
    mBT->updatePreferredRole(mPreferredBTRole);
    mBT->configureMWSSignaling();
    mAntennas.configureAntennaForCoex();
    if (isActivePolicy(cx::kPolicyLTEScanProtection))
        mBT->setMWSScanFrequencyTable(mPlatformInfo->cxoCoexScanProtectionLTEFrequencies());
}

void CXN_PolicyManager::handleBTAvailability() {
    const int64_t band = getCellularCoexBand();
    const bool coex = isInCoexCondition();
    CXN_Logging::logLevel(COEX_Trace, "Handle BT Availability CoexState = %d, CellularCoexBand = %d", int(coex), int(band));
    int32_t state = 0;
    if (mBT) {
        state = mBT->getBTState();
        CXN_Logging::logLevel(COEX_Trace, "BT connection state: %d", int(state));
        if (state == 2) {
            mBT->updatePreferredAFHMap(mPreferredBTAFHMap);
            mBT->updatePreferredRole(mPreferredBTRole);
        }
    }
    // state starts at 0 and is set only from mBT, so a nonzero value also proves that mBT is not
    // null for the calls in this branch.
    if (state != 0) {
        if (coex) {
            CXN_Logging::logLevel(COEX_Trace, "After BT avaliability update, configure WCI-2\n");
            configureAllWCI2(true);
        }
        if (mWCI2CoexPolicy != 0 && coex) mBT->configureWCI2Nudging(mCellular.get());
        mBT->updateMWSChannelParameters(band == cx::kCoexBandNone ? nullptr : mCellular.get());
    } else if (coex && !wifiPowered()) {
        // Both other radios are off or absent, so nothing is left to coordinate with. If Wi-Fi
        // were still powered, WCI-2 would be left as it is.
        CXN_Logging::logLevel(COEX_Trace, "After BT avaliability update, configure WCI-2 as OFF");
        configureAllWCI2(false);
    }
    handleVSRCall();
    updateCoexMonitorState(band);
}

// WCI-2 on and off.

void CXN_PolicyManager::configureAllWCI2(bool enable) {
    if (enable) enableAllWCI2();
    else disableAllWCI2();
}

void CXN_PolicyManager::disableAllWCI2() {
    if (mCellular) mCellular->updateWCI2CoexPolicy(0);
    // BT is contacted only when powered, whereas a registered Wi-Fi controller gets the off
    // command whatever its power state.
    if (mBT && mBT->btPowerState()) {
        mBT->updateMWSChannelParameters(nullptr);
        mBT->configureWCI2(false);
    }
    if (mWiFi) mWiFi->configureWCI2(false, kNoChannel);
    if (mBT && isActivePolicy(cx::kPolicyKeepBTAwake)) mBT->keepBTAwake(false);
    // Clears all conditions at once. The session, cellular and BT handlers call
    // updateCoexMonitorState afterwards, which sets them again from the current state.
    if (mMonitor) mMonitor->updateCoexCondition(kCXNConditionAll, kCXNBandNone, false);
}

void CXN_PolicyManager::enableAllWCI2() {
    // Each radio is enabled on its own evidence, and cellular gets the word if either is on. With
    // both on it gets the same word twice; with both off nothing is sent at all. A true result
    // also means mWiFi is set.
    if (wifiPowered()) {
        if (mBT && isActivePolicy(cx::kPolicyKeepBTAwake)) mBT->keepBTAwake(true);
        if (mWCI2CoexPolicy != 0) mWiFi->configureWCI2(true, mChannelMaps.wifiWCI2EnabledChannels());
        if (mCellular) mCellular->updateWCI2CoexPolicy(mWCI2CoexPolicy);
    }
    if (mBT && mBT->getBTState() != 0) {
        if (mWCI2CoexPolicy != 0) mBT->configureWCI2(true);
        if (mCellular) mCellular->updateWCI2CoexPolicy(mWCI2CoexPolicy);
    }
}

// Monitor.

void CXN_PolicyManager::updateCoexMonitorState(int64_t band) {
    if (!mMonitor) return;
    const int b = int(band);
    // Each condition is reported whether true or false, so one that has ended is cleared. A
    // missing controller counts as false, and hotspot channel 0 as no hotspot.
    mMonitor->updateCoexCondition(kCXNConditionBT, b, btState() != 0);
    mMonitor->updateCoexCondition(kCXNConditionVSR, b, mVSR && mVSR->getVSRState());
    mMonitor->updateCoexCondition(kCXNConditionWiFi, b, wifiPowered());
    mMonitor->updateCoexCondition(kCXNConditionWiFiHotspot, b, mWiFi && mWiFi->hsChannel() != 0);
}

// The one instance.

namespace {

// Guards gManager and gOperatorToken, not the manager's own members, which belong to the server
// queue.
std::mutex gMutex;
std::shared_ptr<CXN_PolicyManager> gManager;
int gOperatorToken = kestros::notify::NOTIFY_TOKEN_INVALID;

void registerReset() {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            int token;
            {
                std::lock_guard lock(gMutex);
                gManager.reset();
                // The token is taken out under the lock but cancelled after it is released,
                // because the notification's block takes gMutex itself through
                // CXN_PolicyManagerSingleton.
                token = std::exchange(gOperatorToken, kestros::notify::NOTIFY_TOKEN_INVALID);
            }
            if (token != kestros::notify::NOTIFY_TOKEN_INVALID) kestros::notify::notify_cancel(token);
        });
    });
}

// The telephony daemon posts it once the carrier settings of a new operator are in effect.
void registerForOperatorNotification() {
    // Call with gMutex held, as both callers do: gOperatorToken is written below.
    int token = kestros::notify::NOTIFY_TOKEN_INVALID;
    kestros::notify::notify_register_dispatch(kFNKCarrierSettingsNewCarrierNotification, &token,
                                              kestros::dispatch::Queue::main(), [](int) {
                                                  kestros::prefs::appSynchronize(kCXNOperatorDomain);
                                                  // Looks the manager up on delivery instead of
                                                  // capturing it, so a manager installed after
                                                  // registration receives the event.
                                                  CXN_PolicyManagerSingleton().updateOnOperatorBundleChanged();
                                              });
    gOperatorToken = token;
}

}  // namespace

CXN_PolicyManager& CXN_PolicyManagerSingleton() {
    registerReset();
    std::lock_guard lock(gMutex);
    if (!gManager) {
        // The constructor runs with gMutex held, and the mutex is not recursive: nothing it calls
        // may use CXN_PolicyManagerSingleton, or the thread would block on itself.
        gManager = std::shared_ptr<CXN_PolicyManager>(new CXN_PolicyManager());
        registerForOperatorNotification();
    }
    // The reference outlives the lock, but is valid only until the manager is reset or replaced.
    return *gManager;
}

void CXN_InstallPolicyManager(std::shared_ptr<CXN_PolicyManager> manager) {
    registerReset();
    std::lock_guard lock(gMutex);
    gManager = std::move(manager);
    // The registration survives a replacement, so installing a second manager does not register
    // twice and each notification is handled once.
    if (gOperatorToken == kestros::notify::NOTIFY_TOKEN_INVALID) registerForOperatorNotification();
}
