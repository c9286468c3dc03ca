#include "QRM/Modules/Data/TechDataDriver.h"

#include "QRM/Modules/Data/CellProfile.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Source/Common/QRMLogModule.h"

namespace {

fku::StaticLogger logger(const char* method) { return makeStaticLogger(std::string("DATA:TechDataDriver:") + method); }

APNInfo apnForContext(int32_t pdpId) {
    APNInfo apn;
    apn.source = APNInfo::kCB;
    if (pdpId == 1) {
        apn.name = "ims";
        apn.techTypeMask = apn.typeMask = TechDataDriver::kImsContextMask;
        apn.allowedProtocolMask = apn.allowedProtocolMaskInRoaming = apn.defaultProtocolMask = kDataProtocolFamilyIPv4v6;
        return apn;
    }
    // A device-management profile's APN serves the kinds it names; everything else shares the
    // internet APN.
    if (std::optional<APNInfo> profile = Mardel_CellProfile::instance().getAPNInfo(kDataConnectionMaskInternet, 0)) {
        apn = *profile;
    } else {
        apn.name = "internet";
    }
    apn.techTypeMask = kDataConnectionMaskAll & ~TechDataDriver::kImsContextMask;
    apn.typeMask = apn.techTypeMask;
    return apn;
}

}  // namespace

TechDataDriver::TechDataDriver(DataDriverObserver& observer, int32_t contextCount) : observer_(observer) {
    for (int32_t pdp = 0; pdp < contextCount; ++pdp) {
        // The IMS context outranks the internet one when both want the same index.
        contexts_.push_back(std::make_unique<TechDataContext>(pdp, pdp == 1 ? 2u : 1u));
        contexts_.back()->setDownCallback([this] {
            event::data::pdpContextActiveCountChangediWLAN.fire();
            observer_.pdpContextDownCheck();
        });
    }
    settings_.resize(contexts_.size());
}

TechDataDriver::~TechDataDriver() = default;

TechDataContext* TechDataDriver::getContext(int32_t pdpId) const {
    return pdpId >= 0 && pdpId < getContextCount() ? contexts_[static_cast<size_t>(pdpId)].get() : nullptr;
}

void TechDataDriver::refreshAllDataSettings(DataSettingsUpdateReason reason) {
    if (shutDown_) return;
    logger("refreshAllDataSettings").logf(fku::level::kInfo, "reason %s", toString(reason));
    for (size_t pdp = 0; pdp < contexts_.size(); ++pdp) {
        const APNInfo apn = apnForContext(static_cast<int32_t>(pdp));
        if (!settings_[pdp]) {
            settings_[pdp] = TechDataSettings::create(apn, contexts_[pdp].get(), "tech", static_cast<int32_t>(pdp == 1 ? 2 : 1));
        } else {
            settings_[pdp]->refreshDataSettings(apn, contexts_[pdp].get());
        }
    }
    for (int32_t type = 0; type < kDataConnectionTotal; ++type) {
        std::shared_ptr<DataSettings> chosen;
        for (auto& s : settings_) {
            if (s && (s->getTypeMask() & connectionMaskOf(type))) {
                chosen = s;
                break;
            }
        }
        observer_.setDataSettingsForConnection(static_cast<DataConnectionType>(type), chosen);
    }
    for (auto& s : settings_) {
        if (s) s->handleConfigurationSetup();
    }
}

void TechDataDriver::deactivateAllContexts(DataContextDeactivateReason reason) {
    for (auto& c : contexts_) c->deactivateDataContext(kDataProtocolFamilyAny, reason, "Telvane");
}

int TechDataDriver::countActiveContexts() const {
    int n = 0;
    for (const auto& c : contexts_) {
        if (c->getDataContextState() != kDataContextStateIdle) ++n;
    }
    return n;
}

int TechDataDriver::deactivateNonAsserted() {
    int n = 0;
    for (size_t pdp = 0; pdp < contexts_.size(); ++pdp) {
        TechDataContext& c = *contexts_[pdp];
        if (c.getDataContextState() != kDataContextStateActive) continue;
        auto user = c.getActiveDataSettings();
        if (user && user->hasDataAssertions()) continue;
        if (c.deactivateDataContext(kDataProtocolFamilyAny, kDataContextDeactivateAssertionUpdate, "Telvane")) ++n;
    }
    return n;
}

void TechDataDriver::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    for (int32_t type = 0; type < kDataConnectionTotal; ++type) {
        observer_.setDataSettingsForConnection(static_cast<DataConnectionType>(type), nullptr);
    }
    settings_.clear();
}

void TechDataDriver::releaseQos(int32_t index) {
    logger("releaseQos").logf(fku::level::kInfo, "no flow %d on the Wi-Fi transport", index);
}

void TechDataDriver::dumpState() const {
    makeStaticLogger("DATA:").logf(fku::level::kInfo, "TechDataDriver: %d contexts, %d active", getContextCount(),
                                   countActiveContexts());
    for (const auto& c : contexts_) c->dumpState();
    for (const auto& s : settings_) {
        if (s) s->dumpState();
    }
}

void TechDataDriver::iRatChanged(int32_t, int32_t, int32_t) {}

void TechDataDriver::policyChanged(uint32_t typeMask, bool enabled) {
    if (enabled) policyMask_ |= typeMask;
    else policyMask_ &= ~typeMask;
}

void TechDataDriver::enterLowPower(const std::function<void(bool)>& completion) {
    if (completion) completion(true);
}
