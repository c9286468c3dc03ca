#include "PeltoDiagnostics/Session/DAEmbeddedDevice.h"

#include <utility>

#include "PeltoDiagnostics/Components/DAComponentManager.h"
#include "PeltoDiagnostics/Connection/DAConnectionManager.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAMessages.h"
#include "PeltoDiagnostics/Support/DAPreferences.h"
#include "PeltoDiagnostics/Support/DAUtilities.h"
#include "PeltoDiagnostics/TestFramework/DATestManager.h"
#include "PeltoDiagnostics/TestFramework/DATestOperation.h"

namespace diagnostics {

using kestros::plist::Value;

std::shared_ptr<DAEmbeddedDevice> DAEmbeddedDevice::create(std::shared_ptr<DACoordinatorRequests> requests) {
    auto device = std::shared_ptr<DAEmbeddedDevice>(new DAEmbeddedDevice());
    device->setUp(std::move(requests));
    return device;
}

std::shared_ptr<DAEmbeddedDevice> DAEmbeddedDevice::createWithDisplay(std::weak_ptr<DADisplayProtocol> display) {
    auto device = create();
    device->setDisplay(std::move(display));
    return device;
}

DAEmbeddedDevice::~DAEmbeddedDevice() = default;

void DAEmbeddedDevice::setUp(std::shared_ptr<DACoordinatorRequests> requests) {
    coordinator_ = DACoordinator::create(std::static_pointer_cast<DACoordinatorDelegate>(shared_from_this()),
                                         std::move(requests));
    componentManager_ = &DAComponentManager::sharedInstance();
    systemComponent_ = componentManager_->systemComponent();
    testManager_ = std::make_shared<DATestManager>();
    observeSessionSettings();
}

void DAEmbeddedDevice::observeSessionSettings() {
    std::weak_ptr<DAEmbeddedDevice> weak = weak_from_this();
    auto settings = DASessionSettings::sharedInstance();
    settings->observeValueForSetting(kDASessionSettingDisplayDeviceIdentifier, [weak](const std::optional<Value>& value) {
        auto self = weak.lock();
        if (!self || !value) return;
        bool visible;
        if (value->isBool()) visible = value->boolValue();
        else if (value->isNumber()) visible = value->asInt64() != 0;
        else return;
        if (auto display = self->display()) display->setDeviceIdentifierVisible(visible, nullptr);
    });
    settings->observeValueForSetting(kDASessionSettingDeviceIdentifier, [weak](const std::optional<Value>& value) {
        auto self = weak.lock();
        if (!self || !value || value->isNull()) return;
        const std::string text = value->isString() ? value->stringValue() : value->description();
        if (auto display = self->display()) display->displayDeviceIdentifier(text, nullptr);
    });
}

namespace {
std::string textOf(const std::optional<Value>& value) {
    return value && value->isString() ? value->stringValue() : std::string();
}
}  // namespace

std::string DAEmbeddedDevice::serialNumber() {
    return systemComponent_ ? textOf(systemComponent_->serialNumber()) : "";
}
std::string DAEmbeddedDevice::productClass() {
    return systemComponent_ ? textOf(systemComponent_->productClass()) : "";
}
std::string DAEmbeddedDevice::userAssignedName() {
    return systemComponent_ ? textOf(systemComponent_->deviceName()) : "";
}

std::optional<std::string> DAEmbeddedDevice::productClassKey(const std::string& productClass) {
    static const std::pair<const char*, const char*> kKeys[] = {
        {"Handrel", "THIS_HANDREL"},
        {"Tunel touch", "THIS_TUNEL_TOUCH"},
        {"Tabrel", "THIS_TABREL"},
        {"Quillon Telvista", "THIS_QUILLON_TELVISTA"},
        {"Quillon Vantle", "THIS_QUILLON_VANTLE"},
    };
    for (const auto& [product, key] : kKeys)
        if (productClass == product) return std::string(key);
    return std::nullopt;
}

std::string DAEmbeddedDevice::description() {
    const auto key = productClassKey(productClass());
    return (key ? DALocalizedString(*key) : std::string("(null)")) + " - " + serialNumber();
}

bool DAEmbeddedDevice::startClientStatusLoop() {
    coordinator_->startRunLoop();
    return true;
}

void DAEmbeddedDevice::endClientStatusLoopWithCompletion(std::function<void()> completion) {
    coordinator_->endRunLoopWithCompletion(std::move(completion));
}

DADevicePtr DAEmbeddedDevice::parentDevice() const {
    std::lock_guard lock(mutex_);
    return parentDevice_.lock();
}
void DAEmbeddedDevice::setParentDevice(std::weak_ptr<DADeviceProtocol> parent) {
    std::lock_guard lock(mutex_);
    parentDevice_ = std::move(parent);
}
std::vector<DADevicePtr> DAEmbeddedDevice::childDevices() const {
    std::lock_guard lock(mutex_);
    return childDevices_;
}
void DAEmbeddedDevice::setChildDevices(std::vector<DADevicePtr> children) {
    std::lock_guard lock(mutex_);
    childDevices_ = std::move(children);
}
std::shared_ptr<DADisplayProtocol> DAEmbeddedDevice::display() const {
    std::lock_guard lock(mutex_);
    return display_.lock();
}
void DAEmbeddedDevice::setDisplay(std::weak_ptr<DADisplayProtocol> display) {
    std::lock_guard lock(mutex_);
    display_ = std::move(display);
}

std::optional<std::string> DAEmbeddedDevice::enroll() {
    auto session = DAConnectionManager::sharedInstance()->postEnrollWithSerialNumber(serialNumber());
    DASetPreference(kDACurrentSessionIDKey, session ? std::optional<Value>(Value(*session)) : std::nullopt);
    DASetPreference(kDAInCurrentSessionKey, Value(true));
    return session;
}

Value DAEmbeddedDevice::removeNullFromDictionaries(const Value& array) {
    kestros::plist::Array out;
    if (!array.isArray()) return out.freeze();
    for (const Value& element : array.elements())
        if (element.isDictionary()) out.append(DARemoveNullValues(element));
    return out.freeze();
}

std::optional<Value> DAEmbeddedDevice::profile() {
    if (!componentManager_) return std::nullopt;
    kestros::plist::Dictionary profile;
    const Value legacy = componentManager_->legacyProfile();
    if (legacy.isDictionary())
        for (const auto& [key, value] : legacy.entries())
            if (!value.isNull()) profile.set(key, value);
    profile.set("profile", removeNullFromDictionaries(componentManager_->profile()));
    return profile.freeze();
}

void DAEmbeddedDevice::goToWaiting() {
    if (auto d = display()) d->displayWaiting();
}
void DAEmbeddedDevice::goToUIUpdate(const Value& data, const Value& progress) {
    if (auto d = display()) d->displayUIUpdate(data, progress);
}
void DAEmbeddedDevice::goToArchived() {
    if (auto d = display()) d->displayArchived();
}
void DAEmbeddedDevice::goToUnenroll() {
    if (auto d = display()) d->displayUnenroll();
}
void DAEmbeddedDevice::goToExit() {
    if (auto d = display()) d->displayExit();
}
void DAEmbeddedDevice::goToSetProgress(const Value& progress) {
    if (auto d = display()) d->displayProgress(progress);
}

void DAEmbeddedDevice::goToFailure(int64_t kind) {
    std::optional<std::string> text;
    switch (kind) {
        case 0: text = DALocalizedString("COULD_NOT_ENROLL"); break;
        case 1: text = DALocalizedString("COULD_NOT_PROFILE"); break;
        case 2: text = DALocalizedString("TESTING_FINAL_ERROR"); break;
        default: break;
    }
    if (auto d = display()) d->displayFailure(text);
}

Value DAEmbeddedDevice::goToSendProperties(const Value& filter) {
    return componentManager_ ? componentManager_->profileWithFilter(filter) : Value::array({});
}

bool DAEmbeddedDevice::startTest(const Value& testID, const Value& data, DATestCompletion completion) {
    auto d = display();
    return testManager_->startTest(testID, data, d ? d->primaryNavigationController() : nullptr, std::move(completion));
}

void DAEmbeddedDevice::cancelTest() {
    testManager_->cancelTest();
}

int64_t DAEmbeddedDevice::testProgress() {
    auto test = testManager_->currentTest();
    return test ? test->progress() : 0;
}

bool DAEmbeddedDevice::testHasFinished() {
    // Finished and its result handed over: a test marked finished just before its completion ran
    // has no result to send yet.
    return testManager_->currentTestHasFinished();
}

Value DAEmbeddedDevice::currentTestID() {
    auto test = testManager_->currentTest();
    auto result = test ? test->testResult() : nullptr;
    auto id = result ? result->testID() : std::nullopt;
    return id ? Value(*id) : Value();
}

void DAEmbeddedDevice::invalidateCurrentTest() {
    testManager_->setCurrentTest(nullptr);
}

}  // namespace diagnostics
