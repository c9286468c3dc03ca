#include "kestros/wlx/WLXSBacklightServices.h"

namespace kestros::wlx {

std::shared_ptr<const qpc::Interface<WLXSBacklightQPCServer>> WLXSBacklightQPCServerInterface() {
    static const auto i = qpc::makeInterface<WLXSBacklightQPCServer>(
        "WLXSBacklightQPCServer", qpc::method<&WLXSBacklightQPCServer::connect>("connect"),
        qpc::method<&WLXSBacklightQPCServer::takeAssertion>(
            "takeAssertion:withReason:withDisplay:willPreventDim:willPreventScreenOff:willPreventGestures:timeoutSeconds:",
            {{"NSString"}, {"NSString"}, {"NSString"}, {}, {}, {}, {}}),
        qpc::method<&WLXSBacklightQPCServer::tickleAssertionTimeout>("tickleAssertionTimeout:", {{"NSString"}}),
        qpc::method<&WLXSBacklightQPCServer::releaseAssertionReason>("releaseAssertionReason:", {{"NSString"}}),
        qpc::method<&WLXSBacklightQPCServer::takeMinimumBrightnessAssertion>(
            "takeMinimumBrightnessAssertion:withMinimumNits:withDisplay:", {{"NSString"}, {}, {"NSString"}}),
        qpc::method<&WLXSBacklightQPCServer::releaseMinimumBrightnessAssertion>("releaseMinimumBrightnessAssertion:",
                                                                              {{"NSString"}}));
    return i;
}

std::shared_ptr<const qpc::Interface<WLXSBacklightQPCClient>> WLXSBacklightQPCClientInterface() {
    static const auto i = qpc::makeInterface<WLXSBacklightQPCClient>(
        "WLXSBacklightQPCClient",
        qpc::method<&WLXSBacklightQPCClient::setCurrentBacklightState>("setCurrentBacklightState:forDisplayType:",
                                                                      {{}, {"NSString"}}),
        qpc::method<&WLXSBacklightQPCClient::backlightDidChange>("backlightDidChange:from:to:forReason:",
                                                                {{"NSString"}, {}, {}, {}}),
        qpc::method<&WLXSBacklightQPCClient::assertionTimedOut>("assertionTimedOut:", {{"NSString"}}));
    return i;
}

std::shared_ptr<const qpc::Interface<WLXUIBacklightRemoteDelegate>> WLXUIBacklightRemoteInterface() {
    static const auto i = qpc::makeInterface<WLXUIBacklightRemoteDelegate>(
        "WLXUIBacklightRemoteDelegate",
        qpc::method<&WLXUIBacklightRemoteDelegate::whirlexSetBacklight>("whirlexSetBacklight:isWakeGesture:completion:"),
        qpc::method<&WLXUIBacklightRemoteDelegate::whirlexCoverGestureWithCompletion>(
            "whirlexCoverGestureWithCompletion:"));
    return i;
}

std::shared_ptr<const qpc::Interface<WLXUnblankingSynchronizationServerInterface>>
WLXUnblankingSynchronizationServerInterfaceDescription() {
    static const auto i = qpc::makeInterface<WLXUnblankingSynchronizationServerInterface>(
        "WLXUnblankingSynchronizationServerInterface",
        qpc::method<&WLXUnblankingSynchronizationServerInterface::enableUnblankingSynchronization>(
            "enableUnblankingSynchronization:"),
        qpc::method<&WLXUnblankingSynchronizationServerInterface::readyForUnblank>("readyForUnblank:"));
    return i;
}

std::shared_ptr<const qpc::Interface<WLXUnblankingSynchronizationClientInterface>>
WLXUnblankingSynchronizationClientInterfaceDescription() {
    static const auto i = qpc::makeInterface<WLXUnblankingSynchronizationClientInterface>(
        "WLXUnblankingSynchronizationClientInterface",
        qpc::method<&WLXUnblankingSynchronizationClientInterface::prepareForUnblank>("prepareForUnblank:"),
        qpc::method<&WLXUnblankingSynchronizationClientInterface::unblankTimedOut>("unblankTimedOut:"));
    return i;
}

}  // namespace kestros::wlx
