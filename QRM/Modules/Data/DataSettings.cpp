#include "QRM/Modules/Data/DataSettings.h"

#include <algorithm>
#include <chrono>

#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/APNRecord.h"
#include "QRM/Modules/Data/DataiRatController.h"
#include "QRM/Modules/Data/WiFiDataEvents.h"
#include "QRM/Source/Common/QRMAssert.h"
#include "Telvane/Source/Capabilities/QRMError.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Preferences/TelvanePreferences.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "kestros/prefs/Preferences.h"

namespace {

constexpr const char* kCarrierDataDomain = "com.quillon.carrier.data";

const char* yesNo(bool v) { return v ? "true" : "false"; }

std::string maskText(uint32_t mask) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "(0x%x)", mask);
    return getConnectionMaskLetters(mask) + hex;
}

std::optional<kestros::plist::Value> carrierDataValue(const char* key) {
    auto settings = getCarrierSettings();
    if (!settings) return std::nullopt;
    return settings->copyValue(kCarrierDataDomain, key, std::nullopt, false);
}

bool dualIPBringUp() {
    auto v = kestros::prefs::copyValue("DualIPBringUp", kTelvanePreferenceDomain, kestros::prefs::kCurrentUser,
                                       kestros::prefs::kAnyHost);
    return v && v->isBool() && v->boolValue();
}

}  // namespace

APNInfo APNInfo::fromDictionary(const kestros::plist::Value& d, Source source) {
    APNInfo apn;
    apn.source = source;
    if (!d.isDictionary()) return apn;
    auto text = [&](const char* key, std::string& out) {
        if (auto v = d.getString(key)) out = *v;
    };
    auto number = [&](const char* key, uint32_t& out) {
        const kestros::plist::Value* v = d.get(key);
        if (v && v->isNumber()) out = static_cast<uint32_t>(v->asInt64());
    };
    auto flag = [&](const char* key, bool& out) {
        const kestros::plist::Value* v = d.get(key);
        if (v && (v->isBool() || v->isNumber())) out = v->truthValue();
    };
    text("apn", apn.name);
    text("username", apn.userName);
    text("password", apn.password);
    text("auth_type", apn.authType);
    number("type-mask", apn.typeMask);
    number("tech-type-mask", apn.techTypeMask);
    number("AllowedProtocolMask", apn.allowedProtocolMask);
    number("AllowedProtocolMaskInRoaming", apn.allowedProtocolMaskInRoaming);
    number("DefaultProtocolMask", apn.defaultProtocolMask);
    flag("AllowNoDNS", apn.allowNoDNS);
    flag("SupportSwitchOver", apn.supportSwitchOver);
    flag("WaitForBringUpComplete", apn.waitForBringUpComplete);
    return apn;
}

bool APNInfo::sameAs(const APNInfo& o, bool wifi) const {
    return name == o.name && userName == o.userName && password == o.password && authType == o.authType &&
           source == o.source && (wifi ? techTypeMask == o.techTypeMask : typeMask == o.typeMask) &&
           allowedProtocolMask == o.allowedProtocolMask &&
           allowedProtocolMaskInRoaming == o.allowedProtocolMaskInRoaming &&
           defaultProtocolMask == o.defaultProtocolMask && supportSwitchOver == o.supportSwitchOver &&
           waitForBringUpComplete == o.waitForBringUpComplete;
}

std::string APNInfo::describe() const {
    static const char* const kSources[] = {"EU", "UI", "Mardel", "OMA", "CB", "Special"};
    const char* src = source >= 0 && source <= kSpecial ? kSources[source] : "?";
    return std::string("src:") + src + ", name:'" + name + "', auth-type:'" + authType + "', type-mask:" +
           maskText(typeMask) + ", tech-type-mask:" + maskText(techTypeMask) +
           ", allowed:" + getDataProtocolFamilyName(static_cast<int32_t>(allowedProtocolMask)) +
           ", roaming:" + getDataProtocolFamilyName(static_cast<int32_t>(allowedProtocolMaskInRoaming)) +
           ", default:" + getDataProtocolFamilyName(static_cast<int32_t>(defaultProtocolMask));
}

std::string describeSettings(const DataSettings* settings) {
    return settings ? settings->getDisplayName() : std::string("nothing");
}

DataSettings::DataSettings(DataContextInterface* context, std::string name, int32_t priority)
    : context_(context), name_(std::move(name)), priority_(priority) {
    rebuildNames();
}

DataSettings::~DataSettings() { makeStaticLogger(loggerName_ + ":~DataSettings").log(fku::level::kInfo, ":destroyed"); }

void DataSettings::rebuildNames() {
    displayName_ = "Settings:" + std::to_string(getPdpId()) + ":" + name_ + ":" + getAPNName();
    loggerName_ = "DATA:" + displayName_;
}

void DataSettings::setDataSettingsState(DataSettingsState state) {
    logger("setDataSettingsState").logf(fku::level::kInfo, "%s to %s", getDataSettingsStateName(state_),
                                         getDataSettingsStateName(state));
    state_ = state;
}

void DataSettings::setPriority(int32_t priority) {
    if (priority == priority_) return;
    logger("setPriority").logf(fku::level::kInfo, "priority changed from %d to %d", priority_, priority);
    priority_ = priority;
}

void DataSettings::clearPending() {
    requestedIpFamily_ = kDataProtocolFamilyAny;
    pendingHandover_ = false;
    pendingReason_.clear();
}

void DataSettings::refreshDataSettings(const APNInfo& apnIn, DataContextInterface* context) {
    fku::StaticLogger log = logger("refreshDataSettings");
    log.log(fku::level::kInfo, "doing refresh");
    APNInfo apn = apnIn;
    // The network authenticates as its carrier configured it; an APN that names no type gets the
    // carriers' default, which PAP-only networks need.
    if (apn.authType.empty()) apn.authType = "PAP";
    const bool changed = !apn_ || !apn_->sameAs(apn, getDataContextType() == kDataContextTech);
    if (context && context_ && context->getPdpId() != context_->getPdpId()) {
        context_->releaseDataContext(self());
        context_ = context;
        deactivateDataSettings(kDataProtocolFamilyAny, "APN has been changed", "Telvane");
    } else {
        if (!context_) context_ = context;
        if (changed) deactivateDataSettings(kDataProtocolFamilyAny, "APN has been changed", "Telvane");
    }
    apn_ = std::move(apn);
    rebuildNames();
    logger("refreshDataSettings").logf(fku::level::kInfo, "APN '%s' auth '%s' type mask %s allowed %s roaming %s default %s",
                                        apn_->name.c_str(), apn_->authType.c_str(), maskText(getTypeMask()).c_str(),
                                        getDataProtocolFamilyName(static_cast<int32_t>(apn_->allowedProtocolMask)),
                                        getDataProtocolFamilyName(static_cast<int32_t>(apn_->allowedProtocolMaskInRoaming)),
                                        getDataProtocolFamilyName(static_cast<int32_t>(apn_->defaultProtocolMask)));
}

void DataSettings::registerObserver(DataSettingsObserver* observer) {
    fku::StaticLogger log = logger("registerObserver");
    if (!observers_.insert(observer).second) {
        log.logf(fku::level::kInfo, "ERROR: %s already registered with us", observer->getName().c_str());
        return;
    }
    log.logf(fku::level::kInfo, "%s registered with us", observer->getName().c_str());
}

void DataSettings::unregisterObserver(DataSettingsObserver* observer) {
    fku::StaticLogger log = logger("unregisterObserver");
    if (observers_.erase(observer) == 0) {
        log.logf(fku::level::kInfo, "ERROR: %s is not registered with us", observer->getName().c_str());
        return;
    }
    log.logf(fku::level::kInfo, "%s unregistered with us", observer->getName().c_str());
}

uint32_t DataSettings::getConnectionMask(bool allObservers) const {
    uint32_t mask = 0;
    for (DataSettingsObserver* o : observers_) mask |= o->getConnectionMaskFor(allObservers ? nullptr : this);
    constexpr uint32_t probe = 1u << kDataConnectionInternalDataProbe;
    if ((mask & probe) && !(mask & kDataConnectionMaskInternet)) mask &= 0x18000;
    return mask;
}

bool DataSettings::hasDataAssertions() const {
    for (DataSettingsObserver* o : observers_) {
        if (o->hasDataAssertions(this)) return true;
    }
    return false;
}

bool DataSettings::deactivateWithReasonAllowed(DataContextDeactivateReason reason) const {
    for (DataSettingsObserver* o : observers_) {
        if (!o->deactivateWithReasonAllowed(reason)) return false;
    }
    return true;
}

bool DataSettings::isSwitchOverSupported() const {
    const bool supported = apn_ && apn_->supportSwitchOver;
    logger("isSwitchOverSupported").logf(fku::level::kInfo, "switchover is %ssupported", supported ? "" : "not ");
    return supported;
}

int32_t DataSettings::requestQos(int32_t family, int32_t flow, int32_t index, const kestros::plist::Value& params) {
    logger("requestQos").log(fku::level::kInfo, "requestQos");
    return context_ ? context_->requestQos(family, flow, index, params) : kDataContextUnknown;
}

uint32_t DataSettings::handleBeforeActivate(bool allowed, bool& pending, int32_t family) {
    fku::StaticLogger log = logger("handleBeforeActivate");
    bool internal = false, checkAll = false;
    for (DataSettingsObserver* o : observers_) {
        internal = internal || o->isInternalUse(this);
        checkAll = checkAll || o->needsInternetIfSamePdp(this);
    }
    log.logf(fku::level::kInfo, "%s", internal ? "we have internal connections being activated"
                                               : "no internal connections being activated");
    log.logf(fku::level::kInfo, "%s", checkAll ? "all connections need to be checked" : "no need to check all connections");
    uint32_t result = 0;
    auto me = self();
    if (!checkAll) {
        uint32_t good = 0, failing = 0, pendingMask = 0;
        bool anyOriginator = false;
        for (DataSettingsObserver* o : observers_) {
            if (!o->isOriginator(this)) continue;
            anyOriginator = true;
            const uint32_t m = o->getConnectionMaskFor(this);
            bool own = false;
            const uint32_t r = o->handleDataSettingsBeforeActive(me, allowed, own, internal);
            if (r == 0) good |= m;
            else if (own) pendingMask |= m;
            else failing |= m;
        }
        if (anyOriginator) {
            if (good && failing) {
                log.logf(fku::level::kInfo, "some originating connections are failing %s/%s, but some are good to go %s, posting/posted failure and keep going",
                         maskText(failing).c_str(), maskText(pendingMask).c_str(), maskText(good).c_str());
                // The failure is for the family this activation asks for.
                postDataSettingsActivateFailed(family, kDataErrorResourcesUnavailable, failing);
                result = 0;
            } else if (good) {
                log.logf(fku::level::kInfo, "originating connections are good to go %s", maskText(good).c_str());
                result = 0;
            } else if (failing) {
                log.logf(fku::level::kInfo, "originating connections are failing %s/%s, will post failure",
                         maskText(failing).c_str(), maskText(pendingMask).c_str());
                pending = false;
                result = failing;
            } else {
                result = pendingMask;
                log.logf(fku::level::kInfo, "originating connections are failing %s, posted failure",
                         maskText(pendingMask).c_str());
                if (result) pending = true;
            }
            for (DataSettingsObserver* o : observers_) {
                if (o->isOriginator(this)) continue;
                const uint32_t r = o->handleDataSettingsBeforeActive(me, allowed, pending, internal);
                if (result) result |= r;
            }
            return result;
        }
    }
    log.log(fku::level::kInfo, "no originating connections, or need to check all connections");
    for (DataSettingsObserver* o : observers_) result |= o->handleDataSettingsBeforeActive(me, allowed, pending, internal);
    return result;
}

void DataSettings::activateDataSettings(int32_t family, const std::string& reason, const std::string& requester,
                                        bool handover) {
    fku::StaticLogger log = logger("activateDataSettings");
    log.logf(fku::level::kInfo, "requested %sfor %s", handover ? "handOver " : "", getDataProtocolFamilyName(family));
    ++activationGeneration_;
    auto me = self();
    for (DataSettingsObserver* o : snapshot()) o->handleDataSettingsActivating(me);
    uint32_t mask = getConnectionMask(false);
    if (mask == 0 && !handover) {
        log.log(fku::level::kInfo, "activation will result in no connections becoming active, no need to check, bailing");
        return;
    }
    log.logf(fku::level::kInfo, "before DataSettings checks mask %s", maskText(mask).c_str());
    bool pending = false;
    const uint32_t failing = handleBeforeActivate(true, pending, family);
    if (failing != 0) {
        log.logf(fku::level::kInfo, "failing activation for %s", maskText(failing).c_str());
        if (!pending) postDataSettingsActivateFailed(family, kDataErrorResourcesUnavailable, failing);
        if (state_ == kDataSettingsStateIdle) {
            // Idle settings' observers learn that they failed and went down. Those the failure post
            // just told (their mask shares the failing bits) are not told twice.
            auto me = self();
            const int64_t detail = getActivateFailureDetail();
            for (DataSettingsObserver* o : snapshot()) {
                if (!pending && (o->getConnectionMaskFor(this) & failing)) continue;
                o->handleDataSettingsActivateFailed(me, kDataErrorResourcesUnavailable, detail);
            }
            for (DataSettingsObserver* o : snapshot()) {
                if (!pending && (o->getConnectionMaskFor(this) & failing)) continue;
                o->handleDataSettingsDeactivated(me);
            }
        }
        return;
    }
    mask = getConnectionMask(false);
    if (mask == 0 && !handover) {
        log.log(fku::level::kInfo, "activation will result in no connections becoming active, bailing");
        return;
    }
    log.logf(fku::level::kInfo, "activating with mask %s", maskText(mask).c_str());
    log.log(fku::level::kInfo, "activation does not require data plan check. Continue activating context");
    switch (state_) {
        case kDataSettingsStateIdle:
            setDataSettingsState(kDataSettingsStateGrabbingContext);
            requestedIpFamily_ = family;
            pendingHandover_ = handover;
            pendingReason_ = reason;
            if (context_) context_->grabDataContext(me);
            break;
        case kDataSettingsStateGrabbingContext:
            requestedIpFamily_ |= family;
            pendingHandover_ = handover;
            pendingReason_ = reason;
            break;
        case kDataSettingsStateActivateFailed:
            postDataSettingsActivateFailed(family, kDataErrorGrabRejected, 0);
            break;
        case kDataSettingsStateActivating:
        case kDataSettingsStateActive:
            if (context_) context_->activateDataContext(family, reason, requester, handover);
            break;
    }
}

bool DataSettings::checkSwitchAPN(int32_t appType, DataContextType transport) {
    fku::StaticLogger log = logger("checkSwitchAPN");
    if (state_ != kDataSettingsStateActive || transport == getDataContextType()) return false;
    size_t current = 0;
    std::vector<DataSettingsObserver*> switching;
    std::string names = "(";
    for (DataSettingsObserver* o : snapshot()) {
        if (!o->isCurrentSettings(this)) continue;
        ++current;
        if (!o->needToSwitchAPN(this, appType, transport)) continue;
        switching.push_back(o);
        names += o->getName() + ", ";
    }
    if (switching.empty()) return false;
    log.logf(fku::level::kInfo, "%s)", names.c_str());
    // The observers may have changed the state while they were asked.
    if (state_ == kDataSettingsStateActive && switching.size() == current) {
        log.log(fku::level::kInfo, "All connections are going to switch to other APN, deactiavte context");
        deactivateDataSettings(kDataProtocolFamilyAny, "All Connections switched to other APN", "Telvane");
    } else if (state_ == kDataSettingsStateActive) {
        // The context stays up for those that stay; the others see it go down and move.
        if (context_) context_->suspendDataContext();
        const std::shared_ptr<DataSettings> self = shared_from_this();
        for (DataSettingsObserver* o : switching) o->handleDataSettingsDeactivated(self);
        if (context_) context_->resumeDataContext();
    } else if (state_ == kDataSettingsStateActivating) {
        log.log(fku::level::kInfo, "APN needs to switch, cancele activating");
        deactivateDataSettings(kDataProtocolFamilyAny, "switching APN, cancele activating", "Telvane");
    } else {
        return false;
    }
    return true;
}

int32_t DataSettings::deactivateDataSettings(int32_t family, const std::string& reason, const std::string& requester) {
    logger("deactivateDataSettings").logf(fku::level::kInfo, "requested for %s, because of '%s'",
                                           getDataProtocolFamilyName(family), reason.c_str());
    switch (state_) {
        case kDataSettingsStateActive: {
            uint32_t delayMs = 0;
            for (DataSettingsObserver* o : snapshot()) {
                uint32_t ms = 0;
                if (o->isCurrentSettings(this) && o->getDeactivateDelay(ms)) delayMs = std::max(delayMs, ms);
            }
            kestros::dispatch::QueuePtr queue = kestros::dispatch::Queue::current();
            if (delayMs == 0 || !context_ || !queue) {
                return context_ ? context_->deactivateDataContext(family, kDataContextDeactivateDataSettings, requester) : 0;
            }
            logger("deactivateDataSettings").logf(fku::level::kInfo, "deactivation delayed by %u ms", delayMs);
            std::weak_ptr<DataSettings> weak = weak_from_this();
            queue->after(std::chrono::milliseconds(delayMs), [weak, family, requester, generation = activationGeneration_] {
                auto me = weak.lock();
                // Activated again meanwhile, or already gone: nothing to take down.
                if (!me || me->activationGeneration_ != generation || !me->context_ ||
                    (me->state_ != kDataSettingsStateActive && me->state_ != kDataSettingsStateActivating)) {
                    return;
                }
                me->context_->deactivateDataContext(family, kDataContextDeactivateDataSettings, requester);
            });
            return 0;
        }
        case kDataSettingsStateActivating:
            return context_ ? context_->deactivateDataContext(family, kDataContextDeactivateDataSettings, requester) : 0;
        case kDataSettingsStateIdle:
            logger("deactivateDataSettings").logf(fku::level::kInfo, "nothing to deactivate %s",
                                                   getDataProtocolFamilyName(family));
            break;
        case kDataSettingsStateGrabbingContext:
            if (context_) context_->cancelGrabDataContext(self());
            handleDataContextDeactivated();
            clearPending();
            break;
        case kDataSettingsStateActivateFailed:
            break;
    }
    return 0;
}

void DataSettings::postDataSettingsActivateFailed(int32_t family, int32_t error, uint32_t mask) {
    const bool given = mask != 0;
    if (!given) mask = getConnectionMask(false);
    const bool wasIdle = state_ == kDataSettingsStateIdle;
    auto me = self();
    if (wasIdle) {
        for (DataSettingsObserver* o : snapshot()) {
            if (o->getConnectionMaskFor(this) & mask) o->handleDataSettingsActivateFailed(me, error, getActivateFailureDetail());
        }
    }
    const int32_t pdp = given ? getPdpId() : -1;
    const uint32_t shown = given ? mask : 0;
    logger("postDataSettingsActivateFailed")
        .logf(fku::level::kInfo, " activate failed ----- { fPdpId=%d, errCode=%d, connectionMask=%s, ipFamily=%s }", pdp,
              error, maskText(shown).c_str(), getDataProtocolFamilyName(family));
    // The activation-error record every sender shares: pdp, 0, attached, error, mask, then code 55.
    // Client event 55: pdp, 0, 0, error, mask, then the family this failure is for.
    event::data::notifyClientsOfQRMEvent.fire(DataQRMEvent{213, {pdp, 0, 0, error, static_cast<int32_t>(shown), family, 55}});
    event::data::pdpContextActivateError.fire(pdp, QRMError(error), mask, IPFamily(clampProtocolFamily(static_cast<uint32_t>(family))));
    if (wasIdle) {
        for (DataSettingsObserver* o : snapshot()) {
            if (o->getConnectionMaskFor(this) & mask) o->handleDataSettingsDeactivated(me);
        }
    }
}

uint32_t DataSettings::handleConfigurationSetup() {
    const uint32_t mask = getConnectionMask(false);
    if (mask != 0) return mask;
    if (state_ != kDataSettingsStateIdle) {
        logger("handleConfigurationSetup").logf(fku::level::kInfo, "Abandoned DataSettings detected at %s, deactivating",
                                                 getDataSettingsStateName(state_));
        deactivateDataSettings(kDataProtocolFamilyAny, "abandoned DataSettings detected", "Telvane");
    }
    return 0;
}

void DataSettings::handleDataContextGrabbed(DataContextInterface* context) {
    logger("handleDataContextGrabbed").log(fku::level::kInfo, "");
    QRM_ASSERT(context == context_);
    if (state_ != kDataSettingsStateGrabbingContext) return;
    setDataSettingsState(kDataSettingsStateActivating);
    const int32_t family = requestedIpFamily_;
    const std::string reason = pendingReason_;
    const bool handover = pendingHandover_;
    clearPending();
    activateDataSettings(family, reason, "Telvane", handover);
}

void DataSettings::handleDataContextGrabRejected(DataContextInterface* context) {
    logger("handleDataContextGrabRejected").log(fku::level::kInfo, "");
    QRM_ASSERT(context == context_);
    switch (state_) {
        case kDataSettingsStateGrabbingContext:
        case kDataSettingsStateActivating:
            setDataSettingsState(kDataSettingsStateIdle);
            clearPending();
            postDataSettingsActivateFailed(kDataProtocolFamilyAny, kDataErrorGrabRejected, 0);
            handleDataContextAborted();
            break;
        case kDataSettingsStateActive:
            handleDataContextDeactivated();
            break;
        default:
            logger("handleDataContextGrabRejected").logf(fku::level::kInfo, "ERR: At wrong state %s",
                                                          getDataSettingsStateName(state_));
    }
}

void DataSettings::handleDataContextActivated() {
    setDataSettingsState(kDataSettingsStateActive);
    auto me = self();
    for (DataSettingsObserver* o : snapshot()) o->handleDataSettingsActivated(me);
}

bool DataSettings::handleDataContextActivateFailed(int32_t error, int64_t detail) {
    logger("handleDataContextActivateFailed").logf(fku::level::kInfo, " with %s",
                                                    QRMErrorString(static_cast<uint32_t>(error)));
    setDataSettingsState(kDataSettingsStateActivateFailed);
    auto me = self();
    bool any = false;
    for (DataSettingsObserver* o : snapshot()) any = o->handleDataSettingsActivateFailed(me, error, detail) || any;
    return any;
}

bool TechDataSettings::handleDataContextActivateFailed(int32_t error, int64_t detail) {
    const bool any = DataSettings::handleDataContextActivateFailed(error, detail);
    setDataSettingsState(kDataSettingsStateIdle);
    return any;
}

void DataSettings::handleDataContextDeactivated() {
    setDataSettingsState(kDataSettingsStateIdle);
    auto me = self();
    for (DataSettingsObserver* o : snapshot()) o->handleDataSettingsDeactivated(me);
}

void DataSettings::handleDataContextAborted() {
    setDataSettingsState(kDataSettingsStateIdle);
    auto me = self();
    for (DataSettingsObserver* o : snapshot()) o->handleDataSettingsAborted(me);
}

void DataSettings::handleDataContextNetworkDisconnect(int32_t value, uint8_t flag, uint16_t code) {
    auto me = self();
    for (DataSettingsObserver* o : snapshot()) o->handleDataSettingsNetworkDisconnect(me, value, flag, code);
}

void DataSettings::handleDataContextNoEffect() {
    auto me = self();
    for (DataSettingsObserver* o : snapshot()) o->handleDataSettingsNoEffect(me);
}

void DataSettings::handleDataContextMOBIKEDone(bool succeeded) {
    auto me = self();
    for (DataSettingsObserver* o : snapshot()) o->handleDataSettingsMOBIKEDone(me, succeeded);
}

void DataSettings::updateConnectionsImsPref() {
    for (DataSettingsObserver* o : snapshot()) o->updateCurrentImsPref(this, false);
}

void DataSettings::handleDataContextDidGetPcoInfo(int32_t value, uint16_t code) {
    auto me = self();
    for (DataSettingsObserver* o : snapshot()) o->handleDataSettingsDidGetPcoInfo(me, value, code);
}

template <class Report>
bool DataSettings::fanOutFailure(int32_t error, bool activating, Report report) {
    auto me = self();
    uint32_t failureMask = 0;
    bool handled = false;
    // A refusing connection may fail and leave the settings while it answers.
    for (DataSettingsObserver* o : snapshot()) handled = report(o, me, failureMask) || handled;
    if (failureMask != 0 && activating) postDataSettingsActivateFailed(requestedIpFamily_, error, failureMask);
    return handled;
}

bool DataSettings::handleDataContextInternationalDataRoaming(int32_t value, int32_t& error, bool activating) {
    // The observers may change the error; the failure post carries what they left.
    auto me = self();
    uint32_t failureMask = 0;
    bool handled = false;
    for (DataSettingsObserver* o : snapshot())
        handled = o->handleDataSettingsInternationalDataRoaming(me, value != 0, error, failureMask, activating) || handled;
    if (failureMask != 0 && activating) postDataSettingsActivateFailed(requestedIpFamily_, error, failureMask);
    return handled;
}

bool DataSettings::isInternationalDataRoamingBlocked() const {
    for (DataSettingsObserver* o : observers_) {
        if (!o->isInternationalDataRoamingAllowed(this)) return true;
    }
    return false;
}

bool DataSettings::handleDataContextInThrottling(int32_t error, bool activating) {
    return fanOutFailure(error, activating, [activating](DataSettingsObserver* o, const std::shared_ptr<DataSettings>& me,
                                                         uint32_t& mask) {
        return o->handleDataSettingsInThrottling(me, mask, activating);
    });
}

bool DataSettings::handleDataContextDataOff(int32_t error, bool activating) {
    return fanOutFailure(error, activating, [activating](DataSettingsObserver* o, const std::shared_ptr<DataSettings>& me,
                                                         uint32_t& mask) {
        return o->handleDataSettingsDataOff(me, mask, activating);
    });
}

bool DataSettings::handleDataContextBearerUnavailability(int32_t error, bool activating) {
    return fanOutFailure(error, activating, [activating](DataSettingsObserver* o, const std::shared_ptr<DataSettings>& me,
                                                         uint32_t& mask) {
        return o->handleDataSettingsBearerUnavailability(me, mask, activating);
    });
}

bool DataSettings::hasConnectionType(DataConnectionType type) const {
    for (DataSettingsObserver* o : observers_) {
        if (o->getConnectionType() == type) return true;
    }
    return false;
}

void DataSettings::postProxyUpdate(const std::vector<std::string>& proxies) const {
    event::data::proxyUpdate.fire(ProxyAddressList{proxies}, getConnectionMask(true),
                                  static_cast<int32_t>(getDataContextType()));
}

void DataSettings::postApplicationIDUpdate(int32_t applicationId) const {
    event::data::ApplicationIDUpdate.fire(applicationId, static_cast<int>(getConnectionMask(true)));
}

bool DataSettings::observersHaveSettingsFor(DataContextType type) const {
    if (type > kDataContextTech) return false;
    for (DataSettingsObserver* o : observers_) {
        if (o->hasSettingsForContextType(type)) return true;
    }
    return false;
}

uint32_t DataSettings::getAllowedProtocolMask(bool home) const {
    if (!apn_) return kDataProtocolFamilyIPv4;
    return home ? apn_->allowedProtocolMask : apn_->allowedProtocolMaskInRoaming;
}

bool DataSettings::isIPv4Allowed(int32_t, bool home) const {
    if (!apn_) return true;
    return (getAllowedProtocolMask(home) & kDataProtocolFamilyIPv4) != 0;
}

bool DataSettings::isIPv6Allowed(int32_t dataMode, bool home) {
    fku::StaticLogger log = logger("isIPv6Allowed");
    const bool wanted = (getAllowedProtocolMask(home) & kDataProtocolFamilyIPv6) != 0;
    for (DataSettingsObserver* o : observers_) {
        if (o->servesIMS()) return wanted;
    }
    if (dataMode < 1) return false;
    uint32_t mask = kDefaultV6SupportedDataModeMask;
    if (auto v = carrierDataValue("IPv6SupportedDataModeMask")) {
        mask = v->isNumber() ? static_cast<uint32_t>(v->asInt64()) : 0;
        cbV6SupportedDataModeMaskPresent_ = true;
        cbV6SupportedDataModeMask_ = static_cast<int32_t>(mask);
        log.logf(fku::level::kInfo, "Read Carrier Bundle value of v6SupportedDataModeMask = %d", static_cast<int>(mask));
    } else {
        cbV6SupportedDataModeMaskPresent_ = false;
        cbV6SupportedDataModeMask_ = -1;
        log.logf(fku::level::kInfo, "Failed to get value of v6SupportedDataModeMask from bundle, using %d",
                 static_cast<int>(kDefaultV6SupportedDataModeMask));
    }
    const bool supported = dataMode <= 32 && (mask & (1u << (dataMode - 1))) != 0;
    if (wanted && !supported) {
        log.logf(fku::level::kInfo, "IPv6 is allowed but can not be supported in current DataMode %s",
                 getDataModeName(dataMode));
        return false;
    }
    return wanted && supported;
}

bool DataSettings::validateIPFamily(int32_t& family, bool& ipv4Required, bool& ipv6Required, int32_t dataMode,
                                    bool home) {
    fku::StaticLogger log = logger("validateIPFamily");
    const bool v4Before = ipv4Required, v6Before = ipv6Required;
    int32_t requested = family;
    bool tookDefault = false;
    if (dualIPBringUp()) {
        log.log(fku::level::kInfo, "The Key DualIPBringUp found and TRUE bringing up both IPv4 and IPv6");
        family = kDataProtocolFamilyIPv4v6;
        ipv4Required = ipv6Required = true;
    } else {
        const bool v4ok = isIPv4Allowed(dataMode, home);
        const bool v6ok = isIPv6Allowed(dataMode, home);
        // Any reaches here from clamped and reactivated requests: it stands for the APN's own
        // families, like an unqualified dual-stack request.
        if (family == kDataProtocolFamilyAny ||
            (family == kDataProtocolFamilyIPv4v6 && !ipv4Required && !ipv6Required)) {
            requested = apn_ ? static_cast<int32_t>(apn_->defaultProtocolMask & 3) : kDataProtocolFamilyIPv4;
            if (requested == kDataProtocolFamilyAny) requested = kDataProtocolFamilyIPv4;
            log.logf(fku::level::kInfo, "Trying to activate Any with default mask %s", getDataProtocolFamilyName(requested));
            family = requested;
            tookDefault = true;
        }
        const char* shown = getDataProtocolFamilyName(tookDefault ? kDataProtocolFamilyAny : requested);
        if ((family & kDataProtocolFamilyIPv4) && !v4ok) {
            log.logf(fku::level::kInfo, "Trying to activate %s but IPv4 is not allowed", shown);
            family &= ~kDataProtocolFamilyIPv4;
        }
        if ((family & kDataProtocolFamilyIPv6) && !v6ok) {
            log.logf(fku::level::kInfo, "Trying to activate %s but IPv6 is not allowed", shown);
            family &= ~kDataProtocolFamilyIPv6;
        }
        if ((requested & kDataProtocolFamilyIPv4) && !(family & kDataProtocolFamilyIPv4) &&
            (family == kDataProtocolFamilyAny || ipv4Required)) {
            log.log(fku::level::kInfo, "IPv4 was required or no protocol found, posting error");
            postDataSettingsActivateFailed(kDataProtocolFamilyIPv4, kDataErrorNoSettings, 0);
            ipv4Required = false;
        }
        if ((requested & kDataProtocolFamilyIPv6) && !(family & kDataProtocolFamilyIPv6) &&
            (ipv6Required || family == kDataProtocolFamilyAny)) {
            log.log(fku::level::kInfo, "IPv6 was required or no protocol found, posting error");
            postDataSettingsActivateFailed(kDataProtocolFamilyIPv6, kDataErrorNoSettings, 0);
            ipv6Required = false;
        }
    }
    if (family == kDataProtocolFamilyAny) {
        log.log(fku::level::kInfo, "No protocol available - validation failed");
        return false;
    }
    log.logf(fku::level::kInfo, "ipFamily = %s->%s currentMode=%s, v4Required %s->%s, v6Required %s->%s",
             getDataProtocolFamilyName(tookDefault ? kDataProtocolFamilyAny : requested),
             getDataProtocolFamilyName(family), getDataModeName(dataMode), yesNo(v4Before), yesNo(ipv4Required), yesNo(v6Before),
             yesNo(ipv6Required));
    return true;
}

DataContextType DataSettings::handoverPossible(DataContextType target) const {
    if (observers_.empty()) return kDataContextUnknown;
    DataContextType result = target;
    for (DataSettingsObserver* o : observers_) {
        const DataContextType answer = o->handoverPossible(target);
        if (answer == target) continue;
        // One that stays on this transport keeps the whole context here.
        if (answer == getDataContextType()) return answer;
        result = kDataContextUnknown;
    }
    return result;
}

DataContextType DataSettings::getPreferredLinkType(bool& forced) const {
    forced = false;
    int32_t category = kiRatTypeTotal;
    for (const DataSettingsObserver* o : observers_) {
        if (!o) continue;
        if (const DataContextType t = o->getForceContextType(); t != kDataContextUnknown) {
            forced = true;
            return t;
        }
        const int32_t c = contextTypeToIRatCategory(o->getConnectionType());
        if (c < kiRatTypeTotal && (category == kiRatTypeTotal || isCriticalIRatAppType(c))) category = c;
    }
    if (category == kiRatTypeTotal) return kDataContextUnknown;
    std::shared_ptr<DataiRatController> controller = getiRatController();
    return controller ? static_cast<DataContextType>(controller->getiRatAppLinkType(category)) : kDataContextUnknown;
}

void DataSettings::dumpState() const {
    fku::StaticLogger log = makeStaticLogger("DATA:");
    log.logf(fku::level::kInfo, "%s:", displayName_.c_str());
    log.logf(fku::level::kInfo, "\t%s", apn_ ? apn::toString(*apn_).c_str() : "No APN configured");
    log.logf(fku::level::kInfo, "\tfPriority=%d", priority_);
    log.logf(fku::level::kInfo, "\tfDataContext=%s", context_ ? context_->getName().c_str() : "NULL");
    log.logf(fku::level::kInfo, "\tfState=%s, fRequestedIpFamily=%s", getDataSettingsStateName(state_),
             getDataProtocolFamilyName(requestedIpFamily_));
    log.logf(fku::level::kInfo, "\tfCBv6SupportedDataModeMaskPresent=%s, fCBv6SupportedDataModeMask=%d",
             yesNo(cbV6SupportedDataModeMaskPresent_), cbV6SupportedDataModeMask_);
    std::string names;
    for (DataSettingsObserver* o : observers_) names += (names.empty() ? "" : ", ") + (o ? o->getName() : "NULL");
    log.logf(fku::level::kInfo, "\tfObservers( %s)", names.c_str());
}

std::shared_ptr<TechDataSettings> TechDataSettings::create(const APNInfo& apn, DataContextInterface* context,
                                                           std::string name, int32_t priority) {
    std::shared_ptr<TechDataSettings> settings(new TechDataSettings(context, std::move(name), priority));
    settings->refreshDataSettings(apn, context);
    return settings;
}
