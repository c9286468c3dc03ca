/*
 * Decides whether IMS can run over Wi-Fi or over the cellular Internet connection, and takes the
 * chosen transport up and down for the manager. Event handlers feed changeWifiConnectivity, which
 * reports to the manager when the result of canActivate flips. acitvatePDN then claims a transport
 * in transportType_, and dataUp and dataDown announce its start and end. A new link preference
 * does not move a running transport: the manager is asked to bring IMS down, and during a call
 * that waits until the call ends. Posted blocks hold weak pointers, so those that outlive the
 * helper do nothing.
 */
#include "QRM/Modules/IMS/IMSConnectivityHelperWifi.h"

#include <atomic>
#include <cctype>

#include "QRM/Modules/CallModule/CallState.h"
#include "QRM/Modules/CallModule/MavServiceDriver.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/Data/DataiRatController.h"
#include "QRM/Modules/Data/TechSettings.h"
#include "QRM/Modules/Data/WiFiDataEvents.h"
#include "QRM/Modules/Data/WiFiDataPath.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Capabilities/QRMError.h"
#include "Telvane/Source/Events/PacketDataEvents.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/SystemObserver/SystemObserver.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/qpc/Convert.h"

using fku::level::kError;
using fku::level::kInfo;
using fku::level::kNotice;
using kestros::plist::Value;

namespace {

// kDataConnectionIM is a bit position; the data service and the proxy event take connections as
// masks, so the shifted form is kept here.
constexpr uint32_t kImsConnectionMask = 1u << kDataConnectionIM;
// The internetPdpState_ value that counts as connected. Entering or leaving it is what raises or
// ends the cellular transport.
constexpr int32_t kActivePdpState = 2;

// The iRAT controller is keyed by category, not by connection type, so the start-up query and the
// event filter must both use this conversion to talk about the same thing.
int32_t imsIRatCategory() { return contextTypeToIRatCategory(kDataConnectionIM); }
const char* tf(bool b) { return b ? "true" : "false"; }
const char* typeName(int32_t t) { return getDataContextTypeName(t); }

// Equal sizes are checked first, which keeps the index valid in both strings. The unsigned char
// casts matter because std::tolower is undefined for negative char values.
bool equalsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// The setting is narrowed to 32 bits before it is widened, so a stored -1 gives 0xFFFFFFFF and not
// 64 set bits. Absent settings, or a value that is no number, give 3.
uint64_t wifiCallingServiceMask() {
    auto t = copyTechSettings();
    if (t) {
        const Value* v = t->get("5wiServiceMask");
        if (v && v->isNumber()) return static_cast<uint32_t>(static_cast<int32_t>(v->asInt64()));
    }
    return 3;
}

}  // namespace

// Stops at the first entry that refuses data to the application; entries that are not dictionaries
// or lack a bundle id are passed over, and the scan continues past a matching entry that does not
// refuse.
bool userAllowsIWLanOverCell(const Value& restrictedApps, bool productSupportsVoice) {
    if (productSupportsVoice) return true;
    if (!restrictedApps.isArray()) return true;
    for (size_t i = 0; i < restrictedApps.size(); ++i) {
        const Value& entry = restrictedApps[i];
        if (!entry.isDictionary()) continue;
        auto id = entry.getString("bundleID");
        if (!id || !equalsNoCase(*id, kVideoCallingBundleId)) continue;
        // Compared with an optional holding false, so an empty optional is not taken as a refusal,
        // as a plain negation would take it.
        if (entry.getBool("dataAllowed") == std::optional<bool>(false)) return false;
    }
    return true;
}

// The subscription needs a weak pointer to the finished shared object, which the constructor
// cannot supply, so it is made here. It is kept apart from subscriptions_ and lives as long as the
// helper: the interface name is followed before startUsing and after stopUsing too.
IMSConnectivityHelperRef IMSConnectivityHelperWifi::create(IMSConnHelperManagerInterface& manager,
                                                           kestros::dispatch::QueuePtr queue) {
    auto helper = std::make_shared<IMSConnectivityHelperWifi>(manager, std::move(queue));
    std::weak_ptr<IMSConnectivityHelperWifi> weak = helper;
    helper->interfaceConnection_ =
        event::data::wakeOnWifiChanged.connect(weak, helper->queue_, [weak](bool, std::string name) {
            if (auto self = weak.lock()) self->interfaceName_ = std::move(name);
        });
    return helper;
}

IMSConnectivityHelperWifi::IMSConnectivityHelperWifi(IMSConnHelperManagerInterface& manager,
                                                     kestros::dispatch::QueuePtr queue)
    : manager_(manager), queue_(std::move(queue)), logger_(makeStaticLogger(kQRMLogModule5wi).withSubDomain("wifi")) {
    // Without voice calls, or without a baseband, Wi-Fi is the only link IMS can take.
    const auto& caps = getProductCapabilities();
    if (!caps.fSupportsVoice || !caps.fHasBaseband) iRatLinkType_ = kDataContextTech;
}

IMSConnectivityHelperWifi::~IMSConnectivityHelperWifi() = default;

// Wi-Fi being present is not enough, because the iRAT link must also point to it. With Wi-Fi
// available, the link on kDataContextBB and no cellular Internet, the result is false.
bool IMSConnectivityHelperWifi::canActivate() const {
    if (wifiAvailable_ && iRatLinkType_ == kDataContextTech) return true;
    return userAllowsIWLanOverCell_ && iRatLinkType_ == kDataContextBB && cellInternetAvailable_ &&
           isIWLANSupportedOverCell();
}

// All four inputs are stored together, and handlers pass the current members for those they do not
// change. The manager hears only of a flip: if Wi-Fi appears while the link is kDataContextBB and
// cellular already qualifies, canActivate is true before and after, and nothing is sent.
void IMSConnectivityHelperWifi::changeWifiConnectivity(bool wifi, bool cellInternet, int32_t linkType,
                                                       bool allowsOverCell) {
    logger_.log(kInfo,
                "Change Wifi Connectivity: WiFi: {} -> {}, cellInternetAvailable: {} -> {}, iRatType: {} -> {}, "
                "userAllowsIWLanOverCell: {} -> {}",
                tf(wifiAvailable_), tf(wifi), tf(cellInternetAvailable_), tf(cellInternet), typeName(iRatLinkType_),
                typeName(linkType), tf(userAllowsIWLanOverCell_), tf(allowsOverCell));
    logger_.log(kInfo, "Drumvel over Cellular is {}", isIWLANSupportedOverCell() ? "Supported" : "NOT Supported");
    // Must be read before the members are overwritten, or there would be no old result to compare
    // with.
    const bool before = canActivate();
    wifiAvailable_ = wifi;
    cellInternetAvailable_ = cellInternet;
    iRatLinkType_ = linkType;
    userAllowsIWLanOverCell_ = allowsOverCell;
    if (canActivate() != before) updateAvailability();
}

void IMSConnectivityHelperWifi::updateAvailability() {
    if (canActivate()) manager_.connectivityUp();
    else manager_.connectivityDown();
}

void IMSConnectivityHelperWifi::startUsing() {
    logger_.write(kInfo, "start using IMSConnectivityHelperWifi");
    std::weak_ptr<IMSConnectivityHelperWifi> weak = weak_from_this();
    // Wraps a handler so that it holds the helper weakly and drops the event once the helper is
    // gone. A strong pointer here would form a cycle, since the helper owns the connections that
    // own the handlers.
    auto on = [weak](auto f) {
        return [weak, f](auto... args) {
            if (auto self = weak.lock()) f(*self, args...);
        };
    };
    subscriptions_.emplace_back(event::global::wifiAvailable.connect(
        weak, queue_, on([](IMSConnectivityHelperWifi& s, bool a) { s.onWifiAvailabilityChanged(a); })));
    subscriptions_.emplace_back(event::data::iRatChange.connect(
        weak, queue_,
        on([](IMSConnectivityHelperWifi& s, int32_t c, int32_t l, int32_t r) { s.handleiRatChange_sync(c, l, r); })));
    subscriptions_.emplace_back(event::global::active.connect(
        weak, queue_, on([](IMSConnectivityHelperWifi& s) { s.handleCallActive_sync(); })));
    subscriptions_.emplace_back(event::global::inactive.connect(
        weak, queue_, on([](IMSConnectivityHelperWifi& s) { s.handleCallInactive_sync(); })));
    subscriptions_.emplace_back(event::data::connectionAvailability.connect(
        weak, queue_, on([](IMSConnectivityHelperWifi& s, bool b, std::vector<DataConnectionAvailability> list) {
            s.handleConnectionAvailability(b, std::move(list));
        })));
    subscriptions_.emplace_back(event::global::pdpContextStateChange.connect(
        weak, queue_, on([](IMSConnectivityHelperWifi& s, int, packet::State state, int mask, bool, IPFamily) {
            s.onInternetPdpStateChanged(state, mask);
        })));
    subscriptions_.emplace_back(event::data::pdpContextActivateError.connect(
        weak, queue_, on([](IMSConnectivityHelperWifi& s, int32_t, int32_t error, uint32_t mask, int32_t) {
            s.onInternetPdpActivateError(error, mask);
        })));

    // The restricted-apps property; in tests there is no property server to reach.
    if (!kestros::dispatch::isTestMode()) {
        restModule_ = std::make_unique<fku::RestModule>(queue_, "IMSConnectivityHelperWifi");
        restModule_->connect(TVNRestServer::createLocalConnection());
        restModule_->observeProperty(kCellularDataRestrictedAppsProperty, [weak](const kestros::qpc::qpc_object_t& v) {
            auto self = weak.lock();
            if (!self) return;
            // A value that does not decode restricts nothing.
            auto decoded = kestros::qpc::toPlist(v);
            self->onRestrictedAppsChanged(decoded ? *decoded : Value::array({}));
        });
    }
    // Announces availability at once, whether or not it changed, so the manager starts from a
    // known state before the queued Wi-Fi and link results arrive.
    resetServiceMasks();

    auto irat = copySharedDataService() ? getiRatController() : nullptr;
    // Without an iRAT controller nothing ever picks a link for IMS: Wi-Fi, this helper's own
    // transport, is then the link.
    if (!irat && iRatLinkType_ == kDataContextUnknown) iRatLinkType_ = kDataContextTech;
    {
        if (irat) {
            logger_.log(kInfo, "Add iRat subscription for type {}", imsIRatCategory());
            // The link type is the iRAT controller's state: read it there, apply it here.
            irat->execute([weak, irat] {
                const int32_t link = irat->getiRatAppLinkType_sync(imsIRatCategory());
                if (auto self = weak.lock())
                    self->queue_->async([weak, link] {
                        auto s = weak.lock();
                        // A non-empty subscriptions_ doubles as the mark of being in use, so a
                        // reply that arrives after stopUsing is ignored. The other three inputs
                        // are read now, not captured earlier, so that newer values are not
                        // overwritten.
                        if (s && !s->subscriptions_.empty())
                            s->changeWifiConnectivity(s->wifiAvailable_, s->cellInternetAvailable_, link,
                                                      s->userAllowsIWLanOverCell_);
                    });
            });
        }
    }
    callActive_ = callList::model::CallState::instance().isCallActive();
    // Cleared so that the queued check below starts from false. If Wi-Fi is up and is the link,
    // canActivate then goes from false to true and the manager is told; a true left from an
    // earlier use would hide that change.
    wifiAvailable_ = false;
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self || self->subscriptions_.empty()) return;
        bool available = false;
        if (auto observer = SystemObserver::currentInstance()) available = observer->isWifiAvailable();
        self->onWifiAvailabilityChanged(available);
    });
}

void IMSConnectivityHelperWifi::stopUsing() {
    logger_.write(kInfo, "stop using IMSConnectivityHelperWifi");
    // The queued block does not look at subscriptions_, so the bearer is still taken down after
    // the list is cleared, provided the helper is still alive by then.
    queueDataDown();
    // Disconnects the event handlers and also disarms the blocks startUsing queued, which give up
    // on an empty list.
    subscriptions_.clear();
    restModule_.reset();
    if (copySharedDataService() && getiRatController())
        logger_.log(kInfo, "Remove iRat subscription for type {}", imsIRatCategory());
    event::ims::updateImsPref.fire(0, false);
}

// Sends the mask and the proxy list before the availability, so they are already announced when
// the manager hears that it may activate. Unlike changeWifiConnectivity, this reports availability
// even when it has not changed.
void IMSConnectivityHelperWifi::resetServiceMasks() {
    logger_.write(kInfo, "resetServiceMasks:, resend IMS Pref and proxy.");
    event::ims::updateImsPref.fire(wifiCallingServiceMask(), false);
    // No preferred P-CSCF is an empty list, never a list holding an empty address.
    ProxyAddressList proxies;
    if (std::string pcscf = getPcscfFromPreferences(); !pcscf.empty()) proxies.addresses.push_back(std::move(pcscf));
    event::data::proxyUpdate.fire(proxies, kImsConnectionMask, static_cast<int32_t>(kDataContextTech));
    updateAvailability();
}

// Claims the transport first and lets dataUp confirm it later. Over Wi-Fi the confirmation is
// queued straight away; over cellular it waits for the Internet context unless that is already
// active. It can be called again at any time, because a claimed transport makes it return early.
void IMSConnectivityHelperWifi::acitvatePDN() {
    // Static, so the logging settings are applied once per process and not once per helper;
    // exchange lets a single caller through.
    static std::atomic<bool> loggingApplied{false};
    if (!loggingApplied.exchange(true)) manager_.applyIMSLoggingSettings();
    if (transportType_ != kDataContextUnknown) {
        logger_.log(kInfo, "acitvatePDN: Data is in activating or already up on{}", typeName(transportType_));
        return;
    }
    if (!canActivate()) {
        logger_.write(kNotice, "No connectivity to activate PDN right now.");
        return;
    }
    std::weak_ptr<IMSConnectivityHelperWifi> weak = weak_from_this();
    if (iRatLinkType_ == kDataContextTech) {
        transportType_ = kDataContextTech;
        // The data service carries the IMS context over the Wi-Fi data path.
        if (auto data = copySharedDataService()) data->setConnectionActive(kImsConnectionMask, true, 3, "IMS over Wi-Fi");
        // Queued so that the manager's handleImsPdpActive callback does not run inside its own
        // activation call. If dataDown runs first, transportType_ no longer matches and dataUp
        // drops the stale confirmation.
        queue_->async([weak] {
            if (auto self = weak.lock()) self->dataUp(kDataContextTech);
        });
        return;
    }
    if (iRatLinkType_ != kDataContextBB) return;
    if (!(isIWLANSupportedOverCell() && userAllowsIWLanOverCell_)) {
        logger_.log(kInfo, "acitvatePDN: Current iRat preference is {}, but drumvel over cellular is not supported.",
                    typeName(iRatLinkType_));
        return;
    }
    transportType_ = kDataContextBB;
    // Held until dataDown resets it, for as long as IMS claims the cellular Internet connection.
    if (!cellularAssertion_) cellularAssertion_ = DataConnectionAssertion::create("SIP/TLS over Cellular", kDataConnectionInternet);
    // An already active context produces no further state change, so dataUp has to be queued here.
    // Otherwise onInternetPdpStateChanged calls it when the state reaches kActivePdpState, or
    // onInternetPdpActivateError undoes the claim.
    if (internetPdpState_ == kActivePdpState) {
        queue_->async([weak] {
            if (auto self = weak.lock()) self->dataUp(kDataContextBB);
        });
    } else if (auto data = copySharedDataService()) {
        logger_.write(kInfo, "acitvatePDN: Attempting to activate Cellular internet.");
        data->setConnectionActive(kDataConnectionMaskInternet, true, 3, "Activating internet for SIP/TLS");
    }
}

void IMSConnectivityHelperWifi::deactivatePDN() { queueDataDown(); }

void IMSConnectivityHelperWifi::queueDataDown() {
    std::weak_ptr<IMSConnectivityHelperWifi> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->dataDown();
    });
}

// Confirms a claimed transport. The comparison rejects late calls: with dataUp(kDataContextTech)
// queued, a Wi-Fi loss runs dataDown, transportType_ becomes kDataContextUnknown, and the queued
// call returns without telling the manager.
void IMSConnectivityHelperWifi::dataUp(DataContextType transport) {
    if (transport != transportType_) return;
    logger_.log(kInfo, "Data Connection {} is Up.", typeName(transport));
    // SIP/TLS over cellular is still the Wi-Fi calling registration: the manager runs it as iWLAN.
    manager_.handleImsPdpActive(true);
    manager_.refreshIMSLoggingState();
    reportTransport();
}

// Ends whichever transport is claimed, confirmed or not. There is no early return when none is
// claimed, so the manager can get handleImsPdpInactive with nothing up, for example from stopUsing
// on a helper that was never activated.
void IMSConnectivityHelperWifi::dataDown() {
    logger_.log(kInfo, "Data Connection {} is Down.", typeName(transportType_));
    // Has to precede the reset of transportType_. Only the Wi-Fi transport asked for the IMS
    // connection; the cellular one is let go by dropping the assertion.
    if (transportType_ == kDataContextTech)
        if (auto data = copySharedDataService()) data->setConnectionActive(kImsConnectionMask, false, 3, "IMS down");
    transportType_ = kDataContextUnknown;
    cellularAssertion_.reset();
    manager_.handleImsPdpInactive();
    manager_.refreshIMSLoggingState();
    reportTransport();
}

void IMSConnectivityHelperWifi::reportTransport() {
    if (!copySharedDataService()) return;
    auto irat = getiRatController();
    if (!irat) return;
    // Copied here because the block runs through the controller's execute, while transportType_
    // belongs to this helper's queue. After dataDown the value reported is kDataContextUnknown.
    const int32_t transport = transportType_;
    irat->execute([irat, transport] {
        irat->reportConnStatus_sync(kDataConnectionIM, transport, transport, "ims");
    });
}

std::string IMSConnectivityHelperWifi::getNetworkInterface() const {
    std::string name;
    if (transportType_ == kDataContextTech) name = interfaceName_;
    else if (transportType_ == kDataContextBB) {
        // Over cellular IMS shares the Internet connection, so that connection's interface is the
        // one to bind to.
        if (auto data = copySharedDataService()) name = data->getNetworkInterfaceByConnection(kDataConnectionInternet);
    }
    logger_.log(kInfo, "network interface: {}", name);
    return name;
}

// The new preference is stored even during a call, which lets handleCallInactive_sync find the
// mismatch later. For example, on kDataContextTech with a call active, a change to kDataContextBB
// only updates iRatLinkType_; when the call ends the two differ and IMS is brought down.
void IMSConnectivityHelperWifi::handleiRatChange_sync(int32_t category, int32_t linkType, int32_t) {
    if (category != imsIRatCategory()) return;
    logger_.log(kInfo, "Got iRatChange event with linkType {}", typeName(linkType));
    changeWifiConnectivity(wifiAvailable_, cellInternetAvailable_, linkType, userAllowsIWLanOverCell_);
    if (transportType_ == kDataContextUnknown || transportType_ == linkType) return;
    if (callActive_) {
        logger_.write(kInfo, "handleiRatChange_sync: There is an active call, do nothing.");
        return;
    }
    logger_.log(kInfo,
                "handleiRatChange_sync: iRat link type Changed to {}, but current transport type is {}, try to bring "
                "down IMS.",
                typeName(linkType), typeName(transportType_));
    manager_.bringDownIMS();
}

// Carries out the move that handleiRatChange_sync put off. If the preference returned to the
// current transport during the call, the two match again and IMS stays up.
void IMSConnectivityHelperWifi::handleCallInactive_sync() {
    callActive_ = false;
    if (transportType_ == kDataContextUnknown || transportType_ == iRatLinkType_) return;
    logger_.log(kInfo,
                "handleCallInactive_sync: iRat link type has Changed to {}, but current transport type is {}, bring "
                "down IMS.",
                typeName(iRatLinkType_), typeName(transportType_));
    manager_.bringDownIMS();
}

void IMSConnectivityHelperWifi::onWifiAvailabilityChanged(bool available) {
    changeWifiConnectivity(available, cellInternetAvailable_, iRatLinkType_, userAllowsIWLanOverCell_);
    // A lost Wi-Fi link ends the transport at once, even during a call, since the bearer itself is
    // gone. Cellular transport is left alone.
    if (!available && transportType_ == kDataContextTech) dataDown();
}

void IMSConnectivityHelperWifi::handleConnectionAvailability(bool, std::vector<DataConnectionAvailability> list) {
    if (list.empty()) {
        logger_.write(kError,
                      "handleConnectionAvailability: Connection vector doesn't contain information for Internet data "
                      "connection");
        return;
    }
    const bool available = list[kDataConnectionInternet].available;
    logger_.log(kInfo, "handleConnectionAvailability: Cellular Internet is {}", available ? "available." : "NOT available.");
    changeWifiConnectivity(wifiAvailable_, available, iRatLinkType_, userAllowsIWLanOverCell_);
}

// The state is recorded whatever the transport, because acitvatePDN reads it to learn whether the
// Internet context is already up. On kDataContextBB a change from 0 to 2 calls dataUp and one from
// 2 to another value calls dataDown; a change between two other states does neither.
void IMSConnectivityHelperWifi::onInternetPdpStateChanged(int32_t state, int32_t mask) {
    if (!(static_cast<uint32_t>(mask) & kDataConnectionMaskInternet) || state == internetPdpState_) return;
    const int32_t old = internetPdpState_;
    internetPdpState_ = state;
    if (state == kActivePdpState && transportType_ == kDataContextBB) dataUp(kDataContextBB);
    else if (old == kActivePdpState && transportType_ == kDataContextBB) dataDown();
}

// Matters only while cellular is claimed. dataDown clears the claim, without which the next
// acitvatePDN would return as already activating.
void IMSConnectivityHelperWifi::onInternetPdpActivateError(int32_t error, uint32_t mask) {
    if (!(mask & kDataConnectionMaskInternet) || transportType_ != kDataContextBB) return;
    logger_.log(kInfo, "Activate error for internet Pdn ={}", QRMErrorString(static_cast<uint32_t>(error)));
    dataDown();
}

// On products with voice calls the list has no effect, as permission is then always granted.
// Elsewhere a refusal brings down IMS that is running over cellular, with no wait for a call to
// end, and leaves IMS over Wi-Fi untouched.
void IMSConnectivityHelperWifi::onRestrictedAppsChanged(const Value& apps) {
    const bool allows = userAllowsIWLanOverCell(apps, getProductCapabilities().fSupportsVoice);
    changeWifiConnectivity(wifiAvailable_, cellInternetAvailable_, iRatLinkType_, allows);
    if (!allows && transportType_ == kDataContextBB) manager_.bringDownIMS();
}
