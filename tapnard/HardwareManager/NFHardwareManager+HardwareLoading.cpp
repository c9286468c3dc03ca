// The hardware manager's first touch of the controller: the driver flags, the controller, secure
// element and booster records with the version record and version checks, the secure element
// objects with the start-up deactivation of applets, the state tests on the loaded records, and
// their refresh (also after the secure element left restricted mode).
//
// Locks: the load runs under the manager's lock, so concurrent first connections load once; the
// refresh swaps the secure element record under the same lock.
#include <array>

#include "kestros/nfc/NFMTXLogger.h"
#include "kestros/prefs/UserDefaults.h"
#include "tapnard/HardwareManager/NFHardwareManager.h"
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/HardwareManager/NFSecureElementHandle.h"
#include "tapnard/SecureElementWrapper/NFSecureElement.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"

namespace tapnard {

using kestros::nfc::NFRoutingTable;
using kestros::plist::Value;

#define LOAD_LOG(level, ...) NF_LOG_INSTANCE(NFLogUnit::HardwareManager, (level), kClassName, __VA_ARGS__)
#define LOAD_LOG_METHOD(receiver, level, method, ...) \
    NFLogMethod(NFLogUnit::HardwareManager, (level), (receiver), false, kClassName, (method), __LINE__, __VA_ARGS__)

namespace {

// Wired mode: the embedded secure element is reachable from the host only.
constexpr NFRoutingTable kWiredRouting{1, 0, 0};

// Firmware builds this daemon was released with: silicon class, ROM version low byte, major, minor.
constexpr std::array<std::array<uint8_t, 4>, 4> kExpectedFirmware{{
    {1, 0x02, 0x01, 0x26},
    {2, 0x02, 0x01, 0x0E},
    {1, 0x02, 0x01, 0xF7},
    {2, 0x02, 0x01, 0xAD},
}};
// Secure element operating systems: version high and low byte, a build byte the check ignores,
// key letter.
constexpr std::array<std::array<uint8_t, 4>, 4> kExpectedOperatingSystems{{
    {0x02, 0x05, 0x17, 'P'},
    {0x04, 0x01, 0x29, 'P'},
    {0x02, 0x05, 0x17, 'D'},
    {0x04, 0x01, 0x29, 'D'},
}};

uint8_t siliconClass(uint32_t siliconVersion) {
    switch (siliconVersion) {
        case 6:
        case 7:
        case 8: return 1;
        case 13: return 2;
        default: return 0;
    }
}

char keyLetter(uint32_t signingKeyType) { return signingKeyType == 2 ? 'P' : 'D'; }

}  // namespace

// ---- loading ------------------------------------------------------------------------------------

bool NFHardwareManager::_loadHW() {
    std::lock_guard l(lock_);
    driverWrapper_->setFlags(_readDriverFlags());
    if (!_loadHWInfo()) return false;
    _loadSecureElements();
    if (!powerObserver_->registerForEvents()) LOAD_LOG(3, "Failed to register for power events");
    setFieldDetectEnabled(persistentFieldDetect_);
    return true;
}

bool NFHardwareManager::_loadHWInfo() {
    if (!driverWrapper_->openSession()) {
        LOAD_LOG(3, "Failed to open session");
        return false;
    }
    auto fail = [this](const char* what) {
        LOAD_LOG(3, "{}", what);
        driverWrapper_->closeSession();
        controllerInfo_.reset();
        secureElementInfo_.reset();
        boosterInfo_.reset();
        return false;
    };
    if (!driverWrapper_->setSecureElementRouting(kWiredRouting, false)) return fail("Failed to set routing mode");
    if (!driverWrapper_->getControllerInfo(&controllerInfo_) || !controllerInfo_)
        return fail("Failed to get controller info");
    if (!driverWrapper_->getSecureElementInfo(&secureElementInfo_) || !secureElementInfo_)
        return fail("Failed to get secure element info");
    // Before the booster is read: a booster failure still leaves the versions in the metrics.
    _postVersionInfo();
    if (!driverWrapper_->getBoosterInfo(&boosterInfo_)) return fail("Failed to get booster info");
    _checkVersions();
    driverWrapper_->closeSession();
    return true;
}

void NFHardwareManager::_postVersionInfo() {
    const auto& c = *controllerInfo_;
    const auto& s = *secureElementInfo_;
    auto n = [](uint32_t v) { return Value(int64_t(v)); };
    Value record = Value::dictionary({
        {"NFCCHWVer", n(c.siliconVersion())},
        {"NFCCROMVer", n(c.ROMVersion())},
        {"NFCCFwVer", n(c.firmwareVersion())},
        {"NFCCFwRev", n(c.firmwareRevision())},
        {"NFCCMwVer", n(c.middlewareVersion())},
        {"seDeviceType", n(s.deviceType())},
        {"seHWVer", n(s.hardwareVersion())},
        {"seFWVer", n(s.firmwareVersion())},
        {"seKeyType", n(s.signingKeyType())},
        {"seSeqCount", n(s.sequenceCounter())},
        {"seRefCount", n(s.referenceCounter())},
        {"seOSMode", n(s.OSMode())},
        {"seRestrictedMode", Value(s.restrictedMode())},
        {"seMigrationState", n(s.migrationState())},
        {"seMigrationPkgs", n(s.migrationPackages())},
        {"seMigrationInst", n(s.migrationInstances())},
        {"sePlatformID", Value(s.platformIdentifier().value_or(""))},
    });
    kestros::nfc::NFMTXLogger::sharedMTXLogger().postMTXVersionInfo(record);
}

// Only warns: a controller or secure element this daemon was not released with may still work.
void NFHardwareManager::_checkVersions() {
    const auto& c = *controllerInfo_;
    const uint8_t fwMajor = uint8_t(c.firmwareVersion() >> 8);
    const uint8_t fwMinor = uint8_t(c.firmwareVersion());
    const uint8_t cls = siliconClass(c.siliconVersion());
    bool firmwareKnown = false;
    for (const auto& row : kExpectedFirmware) {
        if (row[0] == cls && row[1] == uint8_t(c.ROMVersion()) && row[2] == fwMajor && row[3] == fwMinor) {
            firmwareKnown = true;
            break;
        }
    }
    if (!firmwareKnown)
        LOAD_LOG(4, "Mismatched current firmware version {:02X}.{:02x} for silicon {:x}.{:x}", fwMajor, fwMinor,
                 c.siliconVersion(), c.ROMVersion());

    const auto& s = *secureElementInfo_;
    const uint8_t osHigh = uint8_t(s.OSVersion() >> 8);
    const uint8_t osLow = uint8_t(s.OSVersion());
    const char letter = keyLetter(s.signingKeyType());
    bool osKnown = false;
    for (const auto& row : kExpectedOperatingSystems) {
        if (row[0] == osHigh && row[1] == osLow && row[3] == uint8_t(letter)) {
            osKnown = true;
            break;
        }
    }
    if (!osKnown)
        LOAD_LOG(4, "Mismatched current JCOP version {:02X}.{:02X}-{}", osHigh, osLow, std::string(1, letter));
}

// ---- the secure element objects ----------------------------------------------------------------

void NFHardwareManager::_loadSecureElements() {
    auto handle = std::make_shared<NFSecureElementHandle>(driverWrapper_, secureElementInfo_);
    secureElementWrapper_ = NFSecureElementWrapper::initWithHandle(handle);
    secureElementWrapper_->setDelegate(this);
    _deactivateAppletsAtStartUp();
}

// After every change of the secure element's content the daemon starts with no applet selectable;
// the counter is stored only on success, so a failed attempt is made again at the next start.
void NFHardwareManager::_deactivateAppletsAtStartUp() {
    if (!_isInJCOPMode() || _isInOSUAppletMigrationState()) return;
    auto& defaults = kestros::prefs::UserDefaults::standard();
    const uint32_t counter = secureElementInfo_->sequenceCounter();
    if (defaults.integerForKey(kNFSecureElementSequenceCounterPreferenceKey) == int64_t(counter)) return;

    auto secureElement = NFSecureElement::initWithApplets(std::nullopt);
    secureElement->setWrapper(secureElementWrapper_);
    if (!driverWrapper_->openSession()) {
        LOAD_LOG(3, "Failed to open session");
        return;
    }
    if (!driverWrapper_->setSecureElementRouting(kWiredRouting, false)) {
        LOAD_LOG(3, "Failed to set routing mode");
        driverWrapper_->closeSession();
        return;
    }
    NFAppletList applets;
    if (auto error = secureElement->getApplets(&applets)) {
        LOAD_LOG(3, "Fail to get applets:{}", error->description());
        driverWrapper_->closeSession();
        return;
    }
    std::vector<kestros::plist::Bytes> active;
    for (const auto& applet : applets)
        if (applet && applet->activationState() == 1 && applet->identifierAsData())
            active.push_back(*applet->identifierAsData());
    if (secureElementWrapper_->setApplications(active, false, 0) == 0) {
        defaults.setInteger(int64_t(counter), kNFSecureElementSequenceCounterPreferenceKey);
        defaults.synchronize();
    }
    driverWrapper_->closeSession();
}

std::shared_ptr<NFSecureElementWrapper> NFHardwareManager::secureElementWrapper() const {
    std::lock_guard l(lock_);
    return secureElementWrapper_;
}

// ---- state tests --------------------------------------------------------------------------------

bool NFHardwareManager::_isInJCOPMode() const {
    std::lock_guard l(lock_);
    return secureElementInfo_ && secureElementInfo_->OSMode() == 2;
}

bool NFHardwareManager::_isInAppletMigrationState() const {
    std::lock_guard l(lock_);
    return secureElementInfo_ && secureElementInfo_->migrationState() != 1;
}

bool NFHardwareManager::_isInOSUAppletMigrationState() const {
    std::lock_guard l(lock_);
    if (!secureElementInfo_) return false;
    const uint32_t state = secureElementInfo_->migrationState();
    const uint32_t context = secureElementInfo_->migrationContext();
    if ((state == 2 || state == 3 || state == 6) && context == 3) {
        LOAD_LOG(3, "OSU SE migration incomplete {:#06x}, context {:#06x}", state, context);
        return true;
    }
    return false;
}

bool NFHardwareManager::_isRoutingActive() const {
    std::lock_guard l(lock_);
    return routingTable_.embedded != 0 || routingTable_.uicc != 0 || routingTable_.host != 0;
}

// ---- refresh --------------------------------------------------------------------------------------

void NFHardwareManager::_updateSecureElementInfo() {
    std::shared_ptr<NFHardwareSecureElementInfo> info;
    if (!driverWrapper_->getSecureElementInfo(&info) || !info) {
        LOAD_LOG(3, "Failed to get secure element info");
        return;
    }
    std::lock_guard l(lock_);
    secureElementInfo_ = info;
    if (secureElementWrapper_ && secureElementWrapper_->handle()) secureElementWrapper_->handle()->setInfo(info);
}

void NFHardwareManager::refreshSecureElementInfo() {
    std::weak_ptr<NFHardwareManager> weak = weakSelf<NFHardwareManager>();
    workQueue_->async([weak] {
        if (auto self = weak.lock()) self->_updateSecureElementInfo();
    });
}

void NFHardwareManager::secureElementDidExitRestrictedMode() {
    std::weak_ptr<NFHardwareManager> weak = weakSelf<NFHardwareManager>();
    workQueue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Off and back on: the controller takes the secure element's new state with the routing.
        self->setSecureElementRoutingMode(0);
        auto session = self->currentSession();
        self->setSecureElementRoutingMode(session ? session->initialRoutingMode() : 0);
        self->_updateSecureElementInfo();
        if (auto wrapper = self->secureElementWrapper()) wrapper->getApplications(nullptr);
        self->notifyRestrictedModeChanged(kNFEmbeddedSecureElementIdentifier, false);
    });
}

}  // namespace tapnard
