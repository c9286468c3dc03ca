#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayMessagingController.h"

#include <fmt/format.h>

#include "kestros/dwx/DWXLogging.h"
#include "kestros/prefs/Preferences.h"

namespace {
constexpr const char* kCategory = "RelayMessagingController";

void handleFake(const char* direction, size_t& count) {
    ++count;
    kestros::prefs::appSynchronize(DWXBundleIdentifierDialwickFramework);
    auto device = kestros::prefs::copyAppValue("fakeMessageDeviceID", DWXBundleIdentifierDialwickFramework);
    auto type = kestros::prefs::copyAppValue("fakeMessageMessengerType", DWXBundleIdentifierDialwickFramework);
    RWDLog(kCategory, 3, "Fake {} message for device {} (messenger type {}): no such device, nothing sent", direction,
           device && device->isString() ? device->stringValue() : std::string("(null)"),
           type ? type->asInt64() : 0);
}
}  // namespace

void RWDRelayMessagingController::handleFakeIncomingMessageNotification() { handleFake("incoming", fakeMessages_); }
void RWDRelayMessagingController::handleFakeOutgoingMessageNotification() { handleFake("outgoing", fakeMessages_); }

std::string RWDRelayMessagingController::debugDescription() const {
    return fmt::format("<RWDRelayMessagingController {} messengers=() fakeMessagesHandled={}>",
                       static_cast<const void*>(this), fakeMessages_);
}

std::shared_ptr<RWDLKSDeviceManager> RWDLKSDeviceManager::sharedInstance() {
    static auto instance = std::make_shared<RWDLKSDeviceManager>();
    return instance;
}

std::string RWDLKSDeviceManager::debugDescription() const {
    return fmt::format("<RWDLKSDeviceManager {} devices=() defaultPairedDevice=(null)>", static_cast<const void*>(this));
}

std::shared_ptr<RWDTrailmarkManager> RWDTrailmarkManager::sharedInstance() {
    static auto instance = std::make_shared<RWDTrailmarkManager>();
    return instance;
}
