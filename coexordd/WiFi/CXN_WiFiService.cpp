#include "coexordd/WiFi/CXN_WiFiService.h"

#include "coexordd/WiFi/CXN_WiFiLogCategories.h"
#include "kestros/net/NetworkInformation.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/runloop/RunLoop.h"

namespace coexordd {

using kestros::net::WiFiBand;
using kestros::net::WiFiDeviceClientPtr;
using kestros::net::WiFiNetworkPtr;
using kestros::plist::Value;

namespace {

// A platform dictionary's number as a signed 32-bit value; a flag counts as 0 or 1; anything
// else, or nothing, as 0.
int32_t int32Of(const Value& dictionary, std::string_view key) {
    if (auto n = dictionary.getInt(key)) return int32_t(*n);
    if (auto b = dictionary.getBool(key)) return *b ? 1 : 0;
    return 0;
}

int32_t int32Property(const kestros::net::WiFiNetwork& network, std::string_view key, int32_t missing) {
    const Value* v = network.property(key);
    if (!v || !v->isNumber()) return missing;
    return int32_t(v->asInt64());
}

Value message(uint64_t id, Value args) {
    return Value::dictionary({{"kMessageId", Value(id)}, {"kMessageArgs", std::move(args)}});
}

const char* yesNo(bool b) { return b ? "YES" : "NO"; }

}  // namespace

std::shared_ptr<CXN_WiFiService> CXN_WiFiService::create(std::shared_ptr<CXN_LogSink> log,
                                                         std::shared_ptr<CXN_WiFiServiceEnvironment> environment) {
    return std::shared_ptr<CXN_WiFiService>(new CXN_WiFiService(std::move(log), std::move(environment)));
}

CXN_WiFiService::CXN_WiFiService(std::shared_ptr<CXN_LogSink> log, std::shared_ptr<CXN_WiFiServiceEnvironment> environment)
    : CXN_WiFiLinkStatistics(std::move(log)),
      environment_(std::move(environment)),
      isCoexSupported_(environment_ && environment_->coexSupported()) {
    coexLog(this->log(), COEX_Trace, "CXN_WiFiService init");
}

CXN_WiFiService::~CXN_WiFiService() {
    coexLog(log(), COEX_Trace, "CXN_WiFiService dealloc");
    WiFiDeviceClientPtr device;
    std::shared_ptr<kestros::net::WiFiManagerClient> manager;
    {
        std::lock_guard lock(mutex_);
        device = std::move(mWifiDevice);
        manager = std::move(manager_);
        mCurrentNetwork.reset();
    }
    if (device) unregisterDevice(device);
    if (manager) {
        manager->setServerRestartCallback(nullptr);
        manager->setWakeOnWirelessStateCallback(nullptr);
        manager->setDeviceClientAttachmentCallback(nullptr);
        manager->unscheduleFromRunLoop();
    }
}

void CXN_WiFiService::setDelegate(std::weak_ptr<CXN_WifiDelegate> delegate) {
    coexLog(log(), COEX_Trace, "CXN_WiFiService:setDelegate");
    std::lock_guard lock(mutex_);
    mDelegate = std::move(delegate);
}

std::shared_ptr<CXN_WifiDelegate> CXN_WiFiService::delegate() const {
    std::lock_guard lock(mutex_);
    return mDelegate.lock();
}

// ---- manager client and device ----

void CXN_WiFiService::allocateWiFiService() {
    auto manager = kestros::net::WiFiManagerClient::create(0, "coexordd");
    if (!manager) {
        coexLog(log(), COEX_Error, "Failed to create the WiFi manager client");
        return;
    }
    std::weak_ptr<CXN_WiFiService> weak = weak_from_this();
    manager->scheduleWithRunLoop(kestros::runloop::RunLoop::main(), kestros::runloop::kDefaultMode);
    manager->setServerRestartCallback([weak] {
        if (auto self = weak.lock()) coexLog(self->log(), COEX_Trace, "WiFiS: WiFi manager server restarted");
    });
    manager->setWakeOnWirelessStateCallback([weak](uint8_t state) {
        auto self = weak.lock();
        if (!self) return;
        self->setWoWState(state);
        coexLog(self->log(), COEX_Trace, "WiFiS: Received WiFi WOW state change status = {}", int(state));
    });
    manager->setDeviceClientAttachmentCallback([weak](const WiFiDeviceClientPtr& device) {
        auto self = weak.lock();
        if (!self) return;
        coexLog(self->log(), COEX_Trace, "WiFiS: Received WiFi Client Attach notification");
        if (device) self->setWiFiDevice(device);
    });
    {
        std::lock_guard lock(mutex_);
        manager_ = std::move(manager);
    }
    availableWiFiInterfaces();
    powerStateChange();
    isAssociated();
}

void CXN_WiFiService::availableWiFiInterfaces() {
    std::shared_ptr<kestros::net::WiFiManagerClient> manager;
    {
        std::lock_guard lock(mutex_);
        manager = manager_;
    }
    if (!manager) {
        coexLog(log(), COEX_Trace, "WiFiS: no WiFi device list");
        return;
    }
    auto devices = manager->copyDeviceClients();
    coexLog(log(), COEX_Trace, "WiFi setWiFiDevice count: {}", devices.size());
    if (!devices.empty()) setWiFiDevice(devices.front());
}

void CXN_WiFiService::unregisterDevice(const WiFiDeviceClientPtr& device) {
    device->setLinkQualityCallback(nullptr);
    device->setExtendedLinkCallback(nullptr);
    device->setPowerCallback(nullptr);
    device->setDeviceAvailableCallback(nullptr);
    device->setHostedAccessPointCallback(nullptr);
}

void CXN_WiFiService::setWiFiDevice(const WiFiDeviceClientPtr& device) {
    if (!device) {
        coexLog(log(), COEX_Trace, "setWiFiDevice: device is NULL");
        return;
    }
    WiFiDeviceClientPtr old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(mWifiDevice, device);
    }
    if (old) unregisterDevice(old);

    const bool iRAT = environment_ && environment_->iRATSupported();
    if (iRAT) {
        std::weak_ptr<CXN_WiFiService> weak = weak_from_this();
        onHandoverQueue([weak] {
            if (auto self = weak.lock()) self->reregisterLinkQuality();
        });
    }

    std::weak_ptr<CXN_WiFiService> weak = weak_from_this();
    device->setExtendedLinkCallback([weak](const Value& event) {
        auto self = weak.lock();
        if (!self) return;
        coexLog(self->log(), COEX_Trace, "WiFiS: Extended link callback");
        const Value kept = event;  // alive for the whole call
        self->wifiDeviceExtendedLinkEvent(kept);
    });
    coexLog(log(), COEX_Trace, "Register for Device Available CB {} context {}", fmt::ptr(device.get()), fmt::ptr(this));
    device->setDeviceAvailableCallback([weak](const Value& info) {
        if (auto self = weak.lock()) self->deviceAvailable(info);
    });
    device->setHostedAccessPointCallback([weak](const Value& info) {
        if (auto self = weak.lock()) self->hostedAccessPointChanged(info);
    });
    coexLog(log(), COEX_Trace, "Done setting wifi device. iRAT supported? {}", yesNo(iRAT));
}

void CXN_WiFiService::onHandoverQueue(std::function<void()> block) {
    auto handover = environment_ ? environment_->handoverManager() : nullptr;
    auto queue = handover ? handover->getQueue() : nullptr;
    if (queue) queue->async(std::move(block));
    else block();
}

// A new device has no link-quality registration of its own. Every manager that wants reports
// registers again, so the count is the number of those managers and the callback is on the new
// device whichever of them wants it.
void CXN_WiFiService::reregisterLinkQuality() {
    if (!environment_) return;
    int needed = 0;
    if (auto m = environment_->handoverManager(); m && m->needWiFiLQM()) ++needed;
    if (auto m = environment_->lksLinkEvalManager(); m && m->needWiFiLQM()) ++needed;
    if (auto m = environment_->bwEvalManager(); m && m->needWiFiLQM()) ++needed;
    {
        // The old device's registration went with it: a count left from it would keep the next
        // manager that asks from registering on this device.
        std::lock_guard lock(mutex_);
        m_lqmRefCount = 0;
    }
    for (int i = 0; i < needed; ++i) enableLQMUpdate();
}

// ---- platform callbacks ----

void CXN_WiFiService::deviceAvailable(const Value& info) {
    coexLog(log(), COEX_Trace, "WiFiS: Device available callback");
    if (log().checkLevelEnabled(COEX_Trace)) coexLog(log(), COEX_Trace, "Available Dict: {}", info.description());
    if (!info.isDictionary()) return;
    const bool available = info.getBool("DRIVER_AVAILABLE").value_or(false);
    if (environment_) {
        if (auto queue = environment_->serverQueue()) {
            std::weak_ptr<CXN_WiFiServiceEnvironment> env = environment_;
            queue->async([env, available] {
                auto e = env.lock();
                if (!e) return;
                if (auto controller = e->getWiFiController()) controller->powerStateChanged(available);
            });
        }
    }
    if (available) updateCurrentWiFiband();
}

void CXN_WiFiService::hostedAccessPointChanged(const Value& info) {
    coexLog(log(), COEX_Trace, "WiFiS: Hosted access point callback");
    if (log().checkLevelEnabled(COEX_Detail)) coexLog(log(), COEX_Detail, "Event Data: {}", info.description());
    const int32_t channel = int32Of(info, "CHANNEL");
    coexLog(log(), COEX_Info, "Channel = {}", channel);
    const int32_t enabled = int32Of(info, "HostApEnabled");
    coexLog(log(), COEX_Info, "hostAPMode = {}", enabled);
    updateCurrentHostAPState(enabled, channel);
}

void CXN_WiFiService::updateCurrentHostAPState(int32_t enabled, int32_t channel) {
    if (auto d = delegate()) d->WiFiStateChanged(kCXNWiFiStateHostedAP, enabled != 0 ? channel : 0);
}

void CXN_WiFiService::wifiDeviceExtendedLinkEvent(const Value& event) {
    coexLog(log(), COEX_Trace, "WiFi Association change event");
    if (log().checkLevelEnabled(COEX_Trace))
        coexLog(log(), COEX_Trace, "Extended Link Changed Event Info : {}", event.description());
    availableWiFiInterfaces();
    if (!event.isDictionary()) return;
    const int64_t linkDown = int32Of(event, "LINK_CHANGED_IS_LINKDOWN");
    coexLog(log(), COEX_Info, "WiFi Link Lost:  {}, {} rssi", linkDown, 0);
    if (linkDown != 0) {
        const int64_t involuntary = int32Of(event, "LINKDOWN_IS_INVOL");
        const int64_t reason = int32Of(event, "LINKDOWN_REASON_CODE");
        const int64_t subreason = int32Of(event, "LINKDOWN_SUBREASON_CODE");
        coexLog(log(), COEX_Info, "WiFi Link Lost:  Voluntary={}, Reason={}, Subreason={}", involuntary, reason, subreason);
        if (auto d = delegate()) {
            if (reason != 0) d->WiFiErrorReport();
            d->WiFiStateChanged(kCXNWiFiStateOff, 0);
        }
    } else {
        wifiGetAP(event);
    }
    if (linkDown != 0 && environment_ && environment_->iRATSupported()) {
        coexLog(log(), COEX_Info, "Send WiFi Linkdown status to Handover Manager\n");
        sendLinkStatus(message(kCXNWiFiLinkStatusMessage, Value::dictionary({{"kCXO_WiFi_LINK_STATUS", Value(linkDown)}})),
                       true);
    }
}

void CXN_WiFiService::sendLinkStatus(const Value& msg, bool allManagers) {
    if (auto m = environment_->handoverManager()) m->updateControllerState(msg);
    if (!allManagers) return;
    if (auto m = environment_->lksLinkEvalManager()) m->updateControllerState(msg);
    if (auto m = environment_->bwEvalManager()) m->updateControllerState(msg);
}

WiFiNetworkPtr CXN_WiFiService::attachedCurrentNetwork() {
    WiFiDeviceClientPtr device;
    {
        std::lock_guard lock(mutex_);
        device = mWifiDevice;
    }
    if (!device) {
        coexLog(log(), COEX_Error, "WiFiS: Device not yet attached");
        return nullptr;
    }
    WiFiNetworkPtr network = device->copyCurrentNetwork();
    if (!network) coexLog(log(), COEX_Error, "WiFiS: Current network is Nil");
    return network;
}

void CXN_WiFiService::wifiGetAP(const Value&) {
    WiFiNetworkPtr network = attachedCurrentNetwork();
    if (!network) return;
    const int64_t channel = network->channel().value_or(0);
    updateWiFiBandOf(*network);
    const Value* bssid = network->property("BSSID");
    if (!bssid || !bssid->isString()) coexLog(log(), COEX_Error, "WiFi network has invalid ZEZ address");
    const Value* apMode = network->property("AP_MODE");
    const Value* apChannel = network->property("CHANNEL");
    const Value* ssid = network->property("SSID_STR");
    const bool ssidKnown = ssid && ssid->isString();
    if (apMode || apChannel || ssid) {
        if (!apMode) return;
        if (!ssidKnown) {
            coexLog(log(), COEX_Error, "WiFi network has invalid SSID");
            return;
        }
    }
    const int64_t rssi = int32Property(*network, "RSSI", int32_t(kCXNMissingValue));
    const int64_t snr = int32Property(*network, "SNR", int32_t(kCXNMissingValue));
    if (environment_ && environment_->iRATSupported()) {
        coexLog(log(), COEX_Info, "Send WiFi Linkup status to Handover Manager");
        kestros::plist::Dictionary args;
        args.set("kCXO_WiFi_LINK_STATUS", Value(int64_t(0)));
        args.set("kCXO_CONNECTED_CHANNEL_ID", Value(channel));
        args.set("kCXOM_WiFi_SNR", Value(snr));
        args.set("kCXOM_WiFi_RSSI", Value(rssi));
        if (ssidKnown) args.set("kCXO_CONNECTED_AP_SSID", *ssid);
        if (bssid && bssid->isString()) args.set("kCXO_CONNECTED_AP_BSSID", *bssid);
        sendLinkStatus(message(kCXNWiFiLinkStatusMessage, args), false);
    }
}

void CXN_WiFiService::updateCurrentWiFiband() {
    if (WiFiNetworkPtr network = attachedCurrentNetwork()) updateWiFiBandOf(*network);
}

void CXN_WiFiService::updateWiFiBandOf(const kestros::net::WiFiNetwork& network) {
    if (network.isPersonalHotspot()) coexLog(log(), COEX_Info, "WiFiS: Associated network is a personal hotspot");
    int32_t channel = 0;
    WiFiBand band = WiFiBand::Unknown;
    if (auto c = network.channel()) {
        channel = *c;
        band = network.band();
    }
    auto d = delegate();
    if (!d) return;
    if (band == WiFiBand::Band5GHz) {
        d->WiFiStateChanged(kCXNWiFiState5GHz, channel);
        coexLog(log(), COEX_Info, "WiFiS: Associated band is 5G\n");
    } else if (band == WiFiBand::Band2GHz) {
        d->WiFiStateChanged(kCXNWiFiState2GHz, channel);
        coexLog(log(), COEX_Info, "WiFiS: Associated band is 2G\n");
    } else {
        d->WiFiStateChanged(kCXNWiFiStateOff, channel);
        coexLog(log(), COEX_Info, "WiFiS: Associated band is unknown\n");
    }
}

void CXN_WiFiService::updateCurrentNetwork() {
    WiFiDeviceClientPtr device;
    {
        std::lock_guard lock(mutex_);
        device = mWifiDevice;
    }
    WiFiNetworkPtr network;
    if (device) network = device->copyCurrentNetwork();
    else coexLog(log(), COEX_Trace, "UpdateCurrentNetwork: no wifi device to query current network - assuming nil");
    {
        std::lock_guard lock(mutex_);
        mCurrentNetwork = network;
    }
    if (network) coexLog(log(), COEX_Info, "Current WiFi network {}", network->ssid().value_or(""));
}

bool CXN_WiFiService::isAssociated() {
    updateCurrentNetwork();
    bool associated;
    {
        std::lock_guard lock(mutex_);
        associated = mCurrentNetwork != nullptr;
    }
    coexLog(log(), COEX_Trace, "WiFi is {}", associated ? "associated" : "not associated");
    return associated;
}

void CXN_WiFiService::powerStateChange() {
    WiFiDeviceClientPtr device;
    std::shared_ptr<kestros::net::WiFiManagerClient> manager;
    {
        std::lock_guard lock(mutex_);
        device = mWifiDevice;
        manager = manager_;
    }
    const bool devicePower = device && device->isPowered();
    const bool managerPower = manager && manager->isPowered();
    {
        std::lock_guard lock(mutex_);
        mWiFiDevicePowerState = devicePower;
        managerPowerState_ = managerPower;
    }
    coexLog(log(), COEX_Info, "WiFi power states Device: {} Manager: {}", devicePower ? "ON" : "OFF", managerPower ? "ON" : "OFF");
    if (managerPower) updateCurrentWiFiband();
}

bool CXN_WiFiService::devicePowerState() const {
    std::lock_guard lock(mutex_);
    return mWiFiDevicePowerState;
}

bool CXN_WiFiService::managerPowerState() const {
    std::lock_guard lock(mutex_);
    return managerPowerState_;
}

bool CXN_WiFiService::isWiFiNetworkCaptive() {
    std::lock_guard lock(mutex_);
    return mCurrentNetwork && mCurrentNetwork->isCaptive();
}

bool CXN_WiFiService::isWiFiPrimaryInterface() {
    auto state = kestros::net::NetworkInformationState::copy();
    if (!state) return false;
    std::string primary;
    for (const auto* family : {&state->ipv4(), &state->ipv6()}) {
        for (const auto& interface : *family) {
            if (interface.vpnServer) continue;
            primary = interface.name;
            break;
        }
        if (!primary.empty()) break;
    }
    return primary == "en0";
}

uint8_t CXN_WiFiService::isWoWEnabled() const {
    std::lock_guard lock(mutex_);
    return m_WoWEnabled;
}

void CXN_WiFiService::setWoWState(uint8_t state) {
    std::lock_guard lock(mutex_);
    m_WoWEnabled = state;
}

// ---- link-quality registration and reports ----

void CXN_WiFiService::enableLQMUpdate() {
    WiFiDeviceClientPtr device;
    int32_t count;
    {
        std::lock_guard lock(mutex_);
        device = mWifiDevice;
        count = m_lqmRefCount;
    }
    coexLog(log(), IRAT_TrOther, "enableLQMUpdate. {}", count);
    std::unique_lock lock(mutex_);
    if (m_lqmRefCount != 0) {
        ++m_lqmRefCount;
        lock.unlock();
        coexLog(log(), COEX_Info, "WiFi LQM already registered");
        return;
    }
    if (device) {
        std::weak_ptr<CXN_WiFiService> weak = weak_from_this();
        device->setLinkQualityCallback([weak](const Value& report) {
            if (auto self = weak.lock()) self->linkQualityReport(report);
        });
        m_lqmRefCount = 1;
        lock.unlock();
        coexLog(log(), IRAT_TrOther, "enableLQMUpdate. count {}", 1);
    } else {
        lock.unlock();
    }
    coexLog(log(), IRAT_TrWifi, "Register Wifi LQM. result={} mWiFiDevice={} context={}", yesNo(device != nullptr),
            fmt::ptr(device.get()), fmt::ptr(this));
}

void CXN_WiFiService::disableLQMUpdate() {
    WiFiDeviceClientPtr device;
    int32_t count;
    {
        std::lock_guard lock(mutex_);
        device = mWifiDevice;
        count = m_lqmRefCount;
    }
    coexLog(log(), IRAT_TrOther, "disableLQMUpdate. {}", count);
    std::unique_lock lock(mutex_);
    // An unmatched disable (nothing registered) must not leave a debt that swallows the next enable.
    if (m_lqmRefCount > 0) --m_lqmRefCount;
    if (m_lqmRefCount > 0) {
        lock.unlock();
        coexLog(log(), COEX_Info, "WiFi LQM stays registered, count is not zero");
        return;
    }
    if (device) {
        device->setLinkQualityCallback(nullptr);
        m_lqmRefCount = 0;
        lock.unlock();
        coexLog(log(), IRAT_TrOther, "disableLQMUpdate. count {}", 0);
    } else {
        lock.unlock();
    }
    coexLog(log(), IRAT_TrWifi, "Unregister Wifi LQM. result={} mWiFiDevice={} context={}", yesNo(device != nullptr),
            fmt::ptr(device.get()), fmt::ptr(this));
}

int32_t CXN_WiFiService::lqmRefCount() const {
    std::lock_guard lock(mutex_);
    return m_lqmRefCount;
}

void CXN_WiFiService::linkQualityReport(const Value& report) {
    coexLog(log(), IRAT_TrWifi, "iRAT: WiFi Callback LQM, context {}", fmt::ptr(this));
    auto r = CXN_WiFiLQMReport::from(report);
    if (!r) return;
    coexLog(log(), IRAT_TrWifi, "iRAT: WiFiLQM ================================");
    if (log().checkLevelEnabled(IRAT_TrWifi)) coexLog(log(), IRAT_TrWifi, "iRAT: WiFiLQM Dict: {}", report.description());
    coexLog(log(), IRAT_TrWifi,
            "iRAT: WiFiLQM rssi {} snr {}, txFail {}, txFrame {}, txRetran {}, fwTxFail {}, fwTxFrame {}, fwTxRetran {}, rxFrame {}, "
            "rxRetry {}, rxBeacon {}, rxBeaconSched {}, cca {} AP chn util {}, station count {}, TX Phy Rate {}, TX FB Rate {}, "
            "Rx PHY Rate {}",
            r->rssi, r->snr, r->txFail, r->txFrames, r->txRetrans, r->fwTxFail, r->fwTxFrames, r->fwTxRetrans, r->rxFrames,
            r->rxRetry, r->rxBeacons, r->rxBeaconSched, r->cca, r->channelUtilization, r->stationCount, r->txRate,
            r->txFallbackRate, r->rxRate);
    std::weak_ptr<CXN_WiFiService> weak = weak_from_this();
    onHandoverQueue([weak, values = *r] {
        if (auto self = weak.lock()) self->processLinkQualityReport(values);
    });
}

void CXN_WiFiService::processLinkQualityReport(const CXN_WiFiLQMReport& report) {
    applyLinkQualityReport(report);
    if (!environment_) return;
    auto handover = environment_->handoverManager();
    if (handover && report.cca != kCXNMissingValue) handover->setWiFiLinkDown(false);
    if (handover && handover->needWiFiLQM()) handover->updateControllerState(message(kCXNWiFiLinkQualityMessage, Value::dictionary({})));
    const Value notification = message(
        kCXNInternalMessage,
        Value::dictionary({{"kInternalMessageId", Value(kCXNInternalWiFiNotification)},
                           {"kInternalMessageArgs", Value::dictionary({{"kCXOM_WIFI_NOTIFICATION_TYPE", Value(int64_t(1))}})}}));
    const bool traced = log().checkLevelEnabled(IRAT_TrWifi);
    if (auto lks = environment_->lksLinkEvalManager(); lks && lks->needWiFiLQM()) {
        if (traced)
            coexLog(log(), IRAT_TrWifi, "{}: ready to send a qpc message: {}.", "notifyLKSLinkEvalManager", notification.description());
        lks->updateControllerState(notification);
    }
    if (auto bw = environment_->bwEvalManager(); bw && bw->needWiFiLQM()) {
        if (traced)
            coexLog(log(), IRAT_TrWifi, "{}: ready to send a qpc message: {}.", "notifyVideoLinkEvalManager", notification.description());
        bw->updateControllerState(notification);
    }
}

// ---- driver settings ----

namespace {
Value channelEntries(const std::vector<int64_t>& channels) {
    kestros::plist::Array out;
    for (int64_t c : channels) out.append(Value::dictionary({{"MWS_Channel_Number", Value(c)}}));
    return out;
}
Value numbers(const std::vector<int64_t>& list) {
    kestros::plist::Array out;
    for (int64_t n : list) out.append(Value(n));
    return out;
}
}  // namespace

void CXN_WiFiService::sendMessage(const std::string& key, const Value& value) {
    if (!isCoexSupported_) {
        coexLog(log(), COEX_Warning, "LTE Coex is not enabled, so not sending WiFi Message {}", key);
        return;
    }
    coexLog(log(), COEX_Trace, "Send WiFi Message with key {}", key);
    WiFiDeviceClientPtr device;
    {
        std::lock_guard lock(mutex_);
        device = mWifiDevice;
    }
    if (device) (void)device->setCoexistenceParameter(key, value);
    else coexLog(log(), COEX_Trace, "mWiFiDevice is NULL");
}

void CXN_WiFiService::setChannelMapToAvoid(const std::vector<int64_t>& channels) {
    sendMessage("MWS_Blacklisted_Channels", channelEntries(channels));
}

void CXN_WiFiService::setWCI2ChannelMap(const std::vector<int64_t>& channels) {
    sendMessage("MWS_Coex_Enabled_Channels", channelEntries(channels));
}

void CXN_WiFiService::setRxPriThreshold(int64_t threshold) { sendMessage("MWS_WLAN_RX_PRI_THRESHOLD", Value(threshold)); }

void CXN_WiFiService::setRxAntennaPreference(uint32_t preference) {
    coexLog(log(), COEX_Trace, "Setting WiFi Rx Antenna Preference :0x{:X}", preference);
    sendMessage("MWS_SWDIV_RX_POLICY", Value(preference));
}

void CXN_WiFiService::setTxAntennaPreference(uint32_t preference) {
    coexLog(log(), COEX_Trace, "Setting WiFi Tx Antenna Preference :0x{:X}", preference);
    sendMessage("MWS_SWDIV_TX_POLICY", Value(preference));
}

void CXN_WiFiService::setAntennaCellPolicy(uint32_t policy) {
    coexLog(log(), COEX_Trace, "Setting WiFi Antenna Cell Policy: 0x{:X}", policy);
    sendMessage("MWS_SWDIV_CELL_POLICY", Value(policy));
}

void CXN_WiFiService::setAntennaSelection(const std::vector<int64_t>& words) {
    const Value list = numbers(words);
    if (log().checkLevelEnabled(COEX_Trace)) coexLog(log(), COEX_Trace, "Setting Antenna selection: {}", list.description());
    sendMessage("MWS_ANTENNA_SELECTION", list);
}

void CXN_WiFiService::setScanFrequencyProtectionWithChannels(const std::vector<Value>& entries) {
    if (log().checkLevelEnabled(COEX_Trace))
        coexLog(log(), COEX_Trace, "Setting WiFi Scan Freq Protection Channels: {}", Value::array(entries).description());
    int64_t index = 1;
    for (const auto& entry : entries) {
        const Value setting = Value::dictionary({{"MWS_SCAN_FREQ_INDEX", Value(index++)}, {"MWS_SCAN_FREQ_CHANNELS", entry}});
        if (log().checkLevelEnabled(COEX_Trace))
            coexLog(log(), COEX_Trace, "Setting MWS_SCAN_FREQ Protection {}", setting.description());
        sendMessage("MWS_SCAN_FREQ", setting);
    }
}

void CXN_WiFiService::setTDDModeWithLTE(const std::vector<int64_t>& channels) {
    const Value list = numbers(channels);
    if (log().checkLevelEnabled(COEX_Trace))
        coexLog(log(), COEX_Trace, "Setting LTE-WiFi TDD Mode Channels: {}", list.description());
    sendMessage("MWS_SET_LTE_TDD_MODE", list);
}

std::string CXN_WiFiService::description() const {
    bool attached;
    {
        std::lock_guard lock(mutex_);
        attached = mWifiDevice != nullptr;
    }
    return fmt::format("WiFiService: Device: {}, RSSI: {}", attached ? "Available" : "Unavailable", getRSSI());
}

}  // namespace coexordd
