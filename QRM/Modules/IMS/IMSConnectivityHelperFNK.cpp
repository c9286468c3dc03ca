#include "QRM/Modules/IMS/IMSConnectivityHelperFNK.h"

#include <algorithm>

#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/IMS/ImsConfig.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Capabilities/QRMError.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/Events/PacketDataEvents.h"

namespace {

constexpr uint32_t kImsMask = 1u << kDataConnectionIM;
constexpr int32_t kPdpActive = 2;

std::shared_ptr<DataServiceInterface> dataService() {
    if (auto service = getDataServiceInterface()) return service;
    return copySharedDataService();
}

bool imsSignalingBool(const char* key) {
    auto v = ims::config::copyCarrierBundleValue("Signaling", key, kestros::plist::Value(false));
    return v && v->isBool() && v->boolValue();
}

const char* familyName(uint32_t family) {
    switch (family) {
        case kDataProtocolFamilyAny: return "IPv4v6";
        case 1: return "IPv4";
        case 2: return "IPv6";
        default: return "???";
    }
}

// Whether the IMS APN brings both families up in one go; without a data service the helper
// chooses the family itself.
bool shouldWaitForBringUpComplete() {
    auto data = dataService();
    return data && data->shouldWaitForBringUpComplete(kDataConnectionIM);
}

}  // namespace

IMSConnectivityHelperRef IMSConnectivityHelperFNK::create(IMSConnHelperManagerInterface& manager,
                                                          kestros::dispatch::QueuePtr queue) {
    auto helper = std::make_shared<IMSConnectivityHelperFNK>(manager, std::move(queue));
    std::weak_ptr<IMSConnectivityHelperFNK> weak = helper;
    helper->t3402Connection_ = event::global::T3402TimerChanged.connect(weak, helper->queue_, [weak](uint32_t ms) {
        if (auto self = weak.lock()) self->handleT3402Changed_sync(ms);
    });
    return helper;
}

IMSConnectivityHelperFNK::IMSConnectivityHelperFNK(IMSConnHelperManagerInterface& manager,
                                                   kestros::dispatch::QueuePtr queue)
    : manager_(manager), queue_(std::move(queue)), logger_(makeStaticLogger("5wi.fnk")) {}

IMSConnectivityHelperFNK::~IMSConnectivityHelperFNK() {
    connections_.clear();
    retryTimer_.reset();
    backoffTimer_.reset();
}

void IMSConnectivityHelperFNK::handleT3402Changed_sync(uint32_t ms) {
    logger_.logf(fku::level::kInfo, "Changed T3402 timer value from %u to %u", t3402_, ms);
    t3402_ = ms;
}

// ---- connectivity ----

void IMSConnectivityHelperFNK::changeConnectivity_sync(const std::function<void()>& change) {
    const bool before = hasConnectivity();
    change();
    const bool after = hasConnectivity();
    logger_.logf(fku::level::kInfo, "Connectivity(%d): [ConnectionAvailable(%d), No BackoffTimer(%d), allowedPdpType(%u)]",
                 after ? 1 : 0, connectionAvailable_ ? 1 : 0, backoffTimer_ ? 0 : 1, allowedPdpType_);
    if (before == after) return;
    if (after) manager_.connectivityUp();
    else manager_.connectivityDown();
}

void IMSConnectivityHelperFNK::reportConnectivity_sync() {
    if (hasConnectivity()) manager_.connectivityUp();
    else manager_.connectivityDown();
}

void IMSConnectivityHelperFNK::setConnectionAvailable_sync(bool available) {
    changeConnectivity_sync([&] {
        logger_.logf(fku::level::kInfo, "setConnectionAvailable %d", available ? 1 : 0);
        connectionAvailable_ = available;
    });
}

void IMSConnectivityHelperFNK::createBackoffTimer_sync(uint32_t ms) {
    changeConnectivity_sync([&] {
        logger_.logf(fku::level::kInfo, "CreateBackoffTimer %ums.", ms);
        std::weak_ptr<IMSConnectivityHelperFNK> weak = weak_from_this();
        backoffTimer_ = DataTimer::create("PDP BringUp BackOff timer", ms, 0, queue_, [weak] {
            if (auto self = weak.lock()) self->backoffTimerFired_sync();
        });
    });
}

bool IMSConnectivityHelperFNK::clearBackoffTimer_sync() {
    const bool before = hasConnectivity();
    changeConnectivity_sync([&] {
        logger_.log(fku::level::kInfo, "clearBackoffTimer");
        backoffTimer_.reset();
    });
    return before != hasConnectivity();
}

void IMSConnectivityHelperFNK::clearBackoffTimer() { (void)clearBackoffTimer_sync(); }

void IMSConnectivityHelperFNK::reloadAllowedPdpType_sync() {
    changeConnectivity_sync([&] {
        const uint32_t fresh = manager_.getAllowedPdpTypeMask();
        logger_.logf(fku::level::kInfo, "reloadAllowedPdpType_sync: %u -> %u", allowedPdpType_, fresh);
        allowedPdpType_ = fresh;
    });
}

void IMSConnectivityHelperFNK::removeAllowedPdpType_sync(uint32_t protocol) {
    changeConnectivity_sync([&] {
        allowedPdpType_ &= ~protocol;
        logger_.logf(fku::level::kInfo, "Remove %s from allowed PDP type. Current allowedPdpType: %u",
                     protocol == kIPv6 ? "IPv6" : "IPv4", allowedPdpType_);
    });
}

// ---- use ----

void IMSConnectivityHelperFNK::startUsing() {
    logger_.log(fku::level::kInfo, "start using IMSConnectivityHelperFNK");
    std::weak_ptr<IMSConnectivityHelperFNK> weak = weak_from_this();
    connections_.emplace_back(event::data::connectionAvailability.connect(
        weak, queue_, [weak](bool, std::vector<DataConnectionAvailability> list) {
            if (auto self = weak.lock()) self->handleConnectionAvailability_sync(list);
        }));
    connections_.emplace_back(event::data::pdpDataContextState.connect(
        weak, queue_, [weak](int, packet::State state, int mask, std::vector<DataModeConnectionMask> modes, uint64_t services) {
            if (auto self = weak.lock())
                self->handleDataContextStatusChanged_sync(static_cast<int32_t>(state), static_cast<uint32_t>(mask), modes, services);
        }));
    connections_.emplace_back(event::data::pdpContextActivateError.connect(
        weak, queue_, [weak](int32_t, int32_t error, uint32_t mask, int32_t family) {
            if (auto self = weak.lock()) self->handleDataContextActivateError_sync(error, mask, family);
        }));
    // The relay-calling secondary follows its paired phone's bundle.
    auto& bundleEvent = getProductCapabilities().fPhoneServicesSecondary ? event::carrier::drumvel_carrier_bundle_setup
                                                                         : event::carrier::carrier_bundle_setup;
    connections_.emplace_back(bundleEvent.connect(weak, queue_, [weak](BundleChangeType change, WirelessTechnologyList, BundleTechnologyType) {
        const int c = static_cast<int>(change);
        if (c < 1 || c > 3) return;
        if (auto self = weak.lock()) self->reloadAllowedPdpType_sync();
    }));
    connectionAvailable_ = false;
    retryTimer_.reset();
    backoffTimer_.reset();
    reloadAllowedPdpType_sync();
    reportConnectivity_sync();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto data = dataService()) self->handleConnectionAvailability_sync(data->getConnectionsAvailability());
    });
}

void IMSConnectivityHelperFNK::stopUsing() {
    logger_.log(fku::level::kInfo, "stop using IMSConnectivityHelperFNK");
    attemptCount_ = 0;
    deactivatePDN();
    connections_.clear();
    pdpState_ = 0;
    connectionAvailable_ = false;
    retryTimer_.reset();
    backoffTimer_.reset();
    reportConnectivity_sync();
}

void IMSConnectivityHelperFNK::acitvatePDN() {
    attemptCount_ = 0;
    scheduleBringUp_sync(true);
}

void IMSConnectivityHelperFNK::deactivatePDN() {
    auto data = dataService();
    if (!data) return;
    const int32_t id = data->getIdByMask(kImsMask);
    logger_.logf(fku::level::kInfo, "deactivatePdpContext: Pdp ID = %d", id);
    if (id < 0) return;
    if (pdpState_ == kPdpActive) {
        logger_.logf(fku::level::kInfo, "Attempting to deactivate Pdp (ID = %d)", id);
        data->setConnectionActive(kImsMask, false, kDataProtocolFamilyAny, "Deactivating an Apn");
    } else {
        logger_.log(fku::level::kInfo, "Pdp is already inactive");
    }
}

std::string IMSConnectivityHelperFNK::getNetworkInterface() const {
    auto data = dataService();
    std::string name = data ? data->getNetworkInterfaceByConnection(kDataConnectionIM) : std::string();
    logger_.logf(fku::level::kInfo, "network interface: %s", name.c_str());
    return name;
}

void IMSConnectivityHelperFNK::resetPdnState() {
    if (auto data = dataService()) data->resetUnsubscribe();
    reloadAllowedPdpType_sync();
    clearBackoffTimer();
}

DataContextType IMSConnectivityHelperFNK::getTransportType() const {
    auto data = dataService();
    if (!data) {
        logger_.log(fku::level::kInfo, "No DataService interface. Unable to query transport type for IMS connection type");
        return kDataContextUnknown;
    }
    int32_t id = -1, type = kDataContextUnknown;
    bool active = false;
    data->getActiveAndIdByMask(kImsMask, id, active, type);
    return type >= kDataContextBB && type <= kDataContextUnknown ? static_cast<DataContextType>(type) : kDataContextUnknown;
}

// ---- bring-up ----

void IMSConnectivityHelperFNK::scheduleBringUp_sync(bool now) {
    if (retryTimer_) {
        if (!now) {
            logger_.log(fku::level::kInfo, "There is already Pdn bring up request on the queue. Do nothing");
            return;
        }
        logger_.log(fku::level::kInfo, "There is already Pdn bring up request on the queue. cancel it and activate right away.");
        retryTimer_.reset();
    }
    constexpr size_t kCount = sizeof kBringUpDelaysSec / sizeof kBringUpDelaysSec[0];
    const uint32_t delay = kBringUpDelaysSec[std::min<size_t>(attemptCount_, kCount - 1)];
    logger_.logf(fku::level::kInfo, "Attempting pdn bring up after %u seconds. Attempt #%u", delay, attemptCount_);
    std::weak_ptr<IMSConnectivityHelperFNK> weak = weak_from_this();
    retryTimer_ = DataTimer::create("PDP Retry timer", delay * 1000, 0, queue_, [weak] {
        if (auto self = weak.lock()) self->retryTimerFired_sync();
    });
    if (attemptCount_ >= 3) manager_.handlePdnBringUpStalled();
}

void IMSConnectivityHelperFNK::retryTimerFired_sync() {
    retryTimer_.reset();
    if (manager_.isQualifiedToBringUpPdn()) activatePdpContext_sync();
    else attemptCount_ = 0;
}

void IMSConnectivityHelperFNK::activatePdpContext_sync() {
    ++attemptCount_;
    manager_.handlePdnBringUpAttempt();
    auto data = dataService();
    if (!data) return;
    const int32_t id = data->getIdByMask(kImsMask);
    logger_.logf(fku::level::kInfo, "activatePdpContext: Pdp ID = %d", id);
    if (id < 0) {
        scheduleBringUp_sync(false);
        return;
    }
    if (pdpState_ == kPdpActive) {
        logger_.log(fku::level::kInfo, "Pdp is already active");
        return;
    }
    if (allowedPdpType_ == 0) {
        logger_.logf(fku::level::kInfo, "activatePdpContext: Invalid allowed PDP type %u on Pdp ID = %d", allowedPdpType_, id);
        return;
    }
    uint32_t family;
    if (shouldWaitForBringUpComplete()) family = allowedPdpType_ == (kIPv4 | kIPv6) ? static_cast<uint32_t>(kDataProtocolFamilyAny) : allowedPdpType_;
    else family = (allowedPdpType_ & kIPv6) ? kIPv6 : kIPv4;
    logger_.logf(fku::level::kInfo, "Attempting to activate Pdp (ID = %d) for %s", id, familyName(family));
    data->setConnectionActive(kImsMask, true, family, "Activating an Apn");
}

void IMSConnectivityHelperFNK::backoffTimerFired_sync() {
    logger_.log(fku::level::kInfo, "PdpBringUpBackOffTimer expired");
    if (clearBackoffTimer_sync()) manager_.OnRegMaskUp();
}

// ---- events ----

void IMSConnectivityHelperFNK::handleConnectionAvailability_sync(const std::vector<DataConnectionAvailability>& list) {
    if (list.size() <= static_cast<size_t>(kDataConnectionIM)) {
        logger_.log(fku::level::kError,
                    "handleConnectionAvailability: Connection vector doesn't contain information for IM data connection");
        return;
    }
    const bool available = list[kDataConnectionIM].available;
    logger_.logf(fku::level::kInfo, "handleConnectionAvailability: available ? %d", available ? 1 : 0);
    if (available == connectionAvailable_) return;
    setConnectionAvailable_sync(available);
    if (available) {
        manager_.OnRegMaskUp();
        manager_.handleConnectionAvailable();
    } else {
        manager_.checkAndSwitchToCSCallMode();
    }
}

void IMSConnectivityHelperFNK::handleDataContextStatusChanged_sync(int32_t state, uint32_t mask,
                                                                   const std::vector<DataModeConnectionMask>& modes,
                                                                   uint64_t serviceMask) {
    if (!(mask & kImsMask)) {
        logger_.log(fku::level::kDebug, "handleDataContextStatusChanged_sync:Type mask is not for IMS");
        return;
    }
    auto onWifi = [](const DataModeConnectionMask& m) { return static_cast<int32_t>(m.mode) == kLTEiTech; };
    if (state == kPdpActive) {
        logger_.logf(fku::level::kInfo, "handleDataContextStatusChanged_sync: serviceMask = %llu",
                     static_cast<unsigned long long>(serviceMask));
        manager_.setServiceMask(serviceMask);
        if (pdpState_ == kPdpActive) {
            logger_.log(fku::level::kInfo, "handleDataContextStatusChanged_sync: Going from kActive to kActive");
            for (const auto& m : modes) {
                if (m.mask & kImsMask) manager_.handleHandover(onWifi(m));
            }
        }
    }
    static bool firstEventSeen = false;  // once per process
    if (!firstEventSeen) {
        firstEventSeen = true;
        manager_.handleFirstPdpStateEvent();
    }
    if (state != pdpState_) {
        const int32_t old = pdpState_;
        pdpState_ = state;
        if (state == kPdpActive) {
            auto first = std::find_if(modes.begin(), modes.end(), [](const DataModeConnectionMask& m) { return m.mask & kImsMask; });
            attemptCount_ = 0;
            manager_.handleImsPdpActive(first != modes.end() && onWifi(*first));
        } else if (old == kPdpActive) {
            logger_.log(fku::level::kInfo, "Pdp became inactive");
            manager_.handleImsPdpInactive();
        }
    }
    manager_.handlePdpStateEvent();
}

uint32_t IMSConnectivityHelperFNK::backoffFor(int32_t error) const {
    switch (static_cast<uint32_t>(error)) {
        case kNetworkFailure:
        case kSemanticallyIncorrectMessage:
        case kResourcesUnavailable:
        case kOperatorDeterminedBarring:
        case kGprsMissingorUnknownAPN:
        case kGprsServiceOptionNotSupported:
        case kGprsPdpAuthenticationFailure:
        case kGprsUnspecified:
        case kGprsGgsnReject:
        case kGprsPdpConnDoesNotExist:
        case kGprsOptionTempOOO:
        case kGprsEsmProcTimeOut:
            return imsSignalingBool("UseT3402ForPdpBackoff") ? t3402_ : 0;
        case kGprsPrefixUnavailable: {
            auto v = ims::config::copyCarrierBundleValue("Signaling", "PdpBackOffTimerforRA", kestros::plist::Value(int64_t{0}));
            const int64_t ms = v && v->isNumber() ? v->asInt64() : 0;
            return ms > 0 && ms <= UINT32_MAX ? static_cast<uint32_t>(ms) : 0;
        }
        default:
            return 0;
    }
}

void IMSConnectivityHelperFNK::handleDataContextActivateError_sync(int32_t error, uint32_t mask, int32_t family) {
    if (!(mask & kImsMask)) return;
    const std::string name = getQRMErrorName(static_cast<uint32_t>(error));
    logger_.logf(fku::level::kInfo, "Activate error for 5wi Pdn =%s", name.c_str());
    if (static_cast<uint32_t>(error) == kGprsIpv6Disallowed) removeAllowedPdpType_sync(kIPv6);
    if (static_cast<uint32_t>(error) == kGprsIpv4Disallowed) removeAllowedPdpType_sync(kIPv4);
    if ((family & kIPv6) && !shouldWaitForBringUpComplete() && (allowedPdpType_ & kIPv4)) {
        logger_.log(fku::level::kInfo, "handleDataContextActivateError_sync: Attempting to activate Pdp for ipv4");
        if (auto data = dataService()) data->setConnectionActive(kImsMask, true, kIPv4, "Activating an Apn for ipv4 since ipv6 failed");
        return;
    }
    const uint32_t backoff = backoffFor(error);
    logger_.logf(fku::level::kInfo, "PdpActivateError: %s requires backoff timer = %u", name.c_str(), backoff);
    if (backoff != 0) {
        logger_.logf(fku::level::kInfo, "Unseting the service Option mask with backoff timer = %u", backoff);
        attemptCount_ = 0;
        createBackoffTimer_sync(backoff);
    }
    if (manager_.isQualifiedToBringUpPdn()) {
        logger_.log(fku::level::kInfo, "Potential PDN bring up failure. Retry?");
        scheduleBringUp_sync(false);
    }
}
