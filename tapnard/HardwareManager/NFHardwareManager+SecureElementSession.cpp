// The secure element session on the hardware manager's service: the session is made here with a
// secure element object over the manager's wrapper, and every operation of the client reaches the
// caller's own session of this kind (none: an invalid state).
#include "kestros/qpc/Api.h"
#include "tapnard/HardwareManager/NFHardwareManager.h"
#include "tapnard/HardwareManager/NFSecureElementSession.h"
#include "tapnard/SecureElementWrapper/NFSecureElement.h"

namespace tapnard {

namespace q = kestros::qpc;

void NFHardwareManager::_queueSecureElementSession(uint64_t callback,
                                                   const std::shared_ptr<q::ObjectConnection>& connection,
                                                   const QueuedSessionReply& reply) {
    auto wrapper = secureElementWrapper();
    if (!wrapper) {
        reply(std::nullopt, false, NFResultError(kNFResultStackError));
        return;
    }
    auto session = std::make_shared<NFSecureElementSession>(_remoteObjectFor(connection, callback), workQueue_);
    auto element = NFSecureElement::initWithApplets(wrapper->cachedApplets());
    element->setWrapper(wrapper);
    session->setSecureElement(std::move(element));
    _queueSession(session, connection, reply);
}

namespace {
constexpr auto invalidState = [] { return NFResultError(kNFResultInvalidState); };
}  // namespace

void NFHardwareManager::stateInformation(uint64_t session, SEValueReply reply) {
    if (auto s = _callersSession<NFSecureElementSession>(session)) return s->stateInformation(std::move(reply));
    reply(std::nullopt, invalidState());
}

void NFHardwareManager::signChallenge(uint64_t session, std::optional<SEBytes> challenge, SEDataReply reply) {
    if (auto s = _callersSession<NFSecureElementSession>(session))
        return s->signChallenge(std::move(challenge), std::move(reply));
    reply(std::nullopt, invalidState());
}

void NFHardwareManager::getApplets(uint64_t session, SEAppletsReply reply) {
    if (auto s = _callersSession<NFSecureElementSession>(session)) return s->getApplets(std::move(reply));
    reply(std::nullopt, invalidState());
}

void NFHardwareManager::deleteApplets(uint64_t session, SEApplets applets, SEAppletsReply reply) {
    if (auto s = _callersSession<NFSecureElementSession>(session))
        return s->deleteApplets(std::move(applets), std::move(reply));
    reply(std::nullopt, invalidState());
}

void NFHardwareManager::deleteAllApplets(uint64_t session, SEAppletsReply reply) {
    if (auto s = _callersSession<NFSecureElementSession>(session)) return s->deleteAllApplets(std::move(reply));
    reply(std::nullopt, invalidState());
}

void NFHardwareManager::dumpDomain(uint64_t session, uint8_t domain, SEValueReply reply) {
    if (auto s = _callersSession<NFSecureElementSession>(session)) return s->dumpDomain(domain, std::move(reply));
    reply(std::nullopt, invalidState());
}

void NFHardwareManager::restrictedModeLog(uint64_t session, SEDataReply reply) {
    if (auto s = _callersSession<NFSecureElementSession>(session)) return s->restrictedModeLog(std::move(reply));
    reply(std::nullopt, invalidState());
}

void NFHardwareManager::didExitRestrictedMode(uint64_t session, SEErrorReply reply) {
    if (auto s = _callersSession<NFSecureElementSession>(session)) return s->didExitRestrictedMode(std::move(reply));
    reply(invalidState());
}

void NFHardwareManager::transceive(uint64_t session, SEBytes command, SEDataReply reply) {
    if (auto s = _callersSession<NFSecureElementSession>(session))
        return s->transceive(std::move(command), std::move(reply));
    reply(std::nullopt, invalidState());
}

void NFHardwareManager::execRemoteAdminScript(uint64_t session, kestros::plist::Value script, SEScriptReply reply) {
    if (auto s = _callersSession<NFSecureElementSession>(session))
        return s->execRemoteAdminScript(std::move(script), std::move(reply));
    reply(std::nullopt, 0, invalidState());
}

void NFHardwareManager::getOSUpdateLog(uint64_t session, SEValueReply reply) {
    if (auto s = _callersSession<NFSecureElementSession>(session)) return s->getOSUpdateLog(std::move(reply));
    reply(std::nullopt, invalidState());
}

void NFHardwareManager::validateSEPairing(uint64_t session, SEErrorReply reply) {
    if (auto s = _callersSession<NFSecureElementSession>(session)) return s->validateSEPairing(std::move(reply));
    reply(invalidState());
}

}  // namespace tapnard
