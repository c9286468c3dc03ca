#include "tapnard/HardwareManager/NFSecureElementSession.h"

#include "tapnard/HardwareManager/NFHardwareManager.h"
#include "tapnard/HardwareManager/NFHardwareManagerError.h"
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/HardwareManager/NFRemoteAdminScriptRunner.h"
#include "tapnard/QPC/Objects/NFHardwareSecureElementInfo.h"
#include "tapnard/SecureElementWrapper/NFSecureElement.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapper.h"

namespace tapnard {

using kestros::plist::Value;

#define SE_SESSION_LOG(level, method, ...) \
    NFLogMethod(NFLogUnit::SecureElementSession, (level), this, false, kClassName, (method), __LINE__, __VA_ARGS__)

std::shared_ptr<NFSecureElement> NFSecureElementSession::secureElement() const {
    std::lock_guard l(secureElementLock_);
    return secureElement_;
}

void NFSecureElementSession::setSecureElement(std::shared_ptr<NFSecureElement> secureElement) {
    std::lock_guard l(secureElementLock_);
    secureElement_ = std::move(secureElement);
}

std::shared_ptr<NFSecureElementWrapper> NFSecureElementSession::wrapper() const {
    auto element = secureElement();
    return element ? element->wrapper() : nullptr;
}

void NFSecureElementSession::didStartSession() {
    NFSession::didStartSession();
    remoteObject()->didStartSession(std::nullopt);
}

bool NFSecureElementSession::isInRestrictedMode() const {
    auto w = wrapper();
    auto info = w && w->handle() ? w->handle()->info() : nullptr;
    return info && info->restrictedMode();
}

bool NFSecureElementSession::_isInAppletMigrationState() const {
    auto w = wrapper();
    auto info = w && w->handle() ? w->handle()->info() : nullptr;
    return info && info->migrationState() != 1;
}

NFSecureElementSessionInterface::SEError NFSecureElementSession::guard(bool checkMigration) const {
    if (isInRestrictedMode()) return NFResultError(kNFResultRestrictedMode);
    if (checkMigration && _isInAppletMigrationState()) return NFResultError(kNFResultAppletMigration);
    return std::nullopt;
}

kestros::Error NFSecureElementSession::returned(const char* method, uint32_t code) const {
    SE_SESSION_LOG(3, method, "{} err={} \"{}\"", "Returned", code, NFResultCodeText(code));
    return NFResultError(code);
}

// Every operation below runs its work on the work queue and answers from there. Without a
// wrapper (the hardware went away) there is no secure element to talk to: a stack error.

void NFSecureElementSession::stateInformation(Interface::SEValueReply reply) {
    auto self = this->self<NFSecureElementSession>();
    workQueue()->async([self, reply = std::move(reply)] {
        auto w = self->wrapper();
        if (!w) return reply(std::nullopt, NFResultError(kNFResultStackError));
        Value report;
        uint32_t code = w->remoteAdminState(&report);
        if (code == kNFResultSuccess) return reply(std::move(report), std::nullopt);
        reply(std::nullopt, self->returned("stateInformation:", code));
    });
}

void NFSecureElementSession::signChallenge(std::optional<Interface::SEBytes> challenge, Interface::SEDataReply reply) {
    auto self = this->self<NFSecureElementSession>();
    workQueue()->async([self, challenge = std::move(challenge), reply = std::move(reply)] {
        if (auto error = self->guard(false)) return reply(std::nullopt, error);
        auto w = self->wrapper();
        if (!w) return reply(std::nullopt, NFResultError(kNFResultStackError));
        Interface::SEBytes signature;
        uint32_t code = challenge ? w->signChallenge(std::span<const uint8_t>(*challenge), &signature)
                                  : w->signChallenge(std::nullopt, &signature);
        if (code == kNFResultSuccess) return reply(std::move(signature), std::nullopt);
        reply(std::nullopt, self->returned("signChallenge:callback:", code));
    });
}

void NFSecureElementSession::getApplets(Interface::SEAppletsReply reply) {
    auto self = this->self<NFSecureElementSession>();
    workQueue()->async([self, reply = std::move(reply)] {
        if (auto error = self->guard(false)) return reply(std::nullopt, error);
        auto element = self->secureElement();
        if (!element) return reply(std::nullopt, NFResultError(kNFResultStackError));
        NFAppletList applets;
        auto error = element->getApplets(&applets);
        if (error) return reply(std::nullopt, error);
        reply(std::move(applets), std::nullopt);
    });
}

void NFSecureElementSession::deleteApplets(Interface::SEApplets applets, Interface::SEAppletsReply reply) {
    auto self = this->self<NFSecureElementSession>();
    workQueue()->async([self, applets = std::move(applets), reply = std::move(reply)] {
        if (auto error = self->guard(true)) return reply(std::nullopt, error);
        auto element = self->secureElement();
        if (!element) return reply(std::nullopt, NFResultError(kNFResultStackError));
        auto error = element->deleteApplets(applets);
        NFAppletList left;
        // The list read afterwards is what the client gets; its own failure is not the reply's.
        if (element->getApplets(&left)) return reply(std::nullopt, error);
        reply(std::move(left), error);
    });
}

void NFSecureElementSession::deleteAllApplets(Interface::SEAppletsReply reply) {
    auto self = this->self<NFSecureElementSession>();
    workQueue()->async([self, reply = std::move(reply)] {
        if (auto error = self->guard(true)) return reply(std::nullopt, error);
        auto element = self->secureElement();
        if (!element) return reply(std::nullopt, NFResultError(kNFResultStackError));
        auto error = element->deleteAllApplets();
        NFAppletList left;
        if (element->getApplets(&left)) return reply(std::nullopt, error);
        reply(std::move(left), error);
    });
}

void NFSecureElementSession::dumpDomain(uint8_t domain, Interface::SEValueReply reply) {
    auto self = this->self<NFSecureElementSession>();
    workQueue()->async([self, domain, reply = std::move(reply)] {
        auto w = self->wrapper();
        if (!w) return reply(std::nullopt, NFResultError(kNFResultStackError));
        Value dump;
        if (auto error = w->dumpDomain(domain, &dump)) return reply(std::nullopt, error);
        reply(std::move(dump), std::nullopt);
    });
}

void NFSecureElementSession::restrictedModeLog(Interface::SEDataReply reply) {
    auto self = this->self<NFSecureElementSession>();
    workQueue()->async([self, reply = std::move(reply)] {
        auto w = self->wrapper();
        if (!w) return reply(std::nullopt, NFResultError(kNFResultStackError));
        Interface::SEBytes log;
        if (auto error = w->restrictedModeLog(&log)) return reply(std::nullopt, error);
        reply(std::move(log), std::nullopt);
    });
}

void NFSecureElementSession::didExitRestrictedMode(Interface::SEErrorReply reply) {
    auto self = this->self<NFSecureElementSession>();
    workQueue()->async([self, reply = std::move(reply)] {
        if (auto manager = std::dynamic_pointer_cast<NFHardwareManager>(self->queue()))
            manager->secureElementDidExitRestrictedMode();
        reply(std::nullopt);
    });
}

void NFSecureElementSession::transceive(Interface::SEBytes command, Interface::SEDataReply reply) {
    auto self = this->self<NFSecureElementSession>();
    workQueue()->async([self, command = std::move(command), reply = std::move(reply)] {
        auto w = self->wrapper();
        auto response = w ? w->transceive(command) : std::nullopt;
        if (!response) return reply(std::nullopt, NFResultError(kNFResultStackError));
        reply(std::move(response), std::nullopt);
    });
}

void NFSecureElementSession::execRemoteAdminScript(Value script, Interface::SEScriptReply reply) {
    auto self = this->self<NFSecureElementSession>();
    workQueue()->async([self, script = std::move(script), reply = std::move(reply)] {
        auto w = self->wrapper();
        std::weak_ptr<NFSecureElementSession> weak = self;
        NFRemoteAdminScriptRunner runner(
            self.get(),
            [w](std::span<const uint8_t> command) -> std::optional<Interface::SEBytes> {
                if (!w) return std::nullopt;
                return w->transceive(command);
            },
            [weak] {
                auto s = weak.lock();
                return !s || s->didEnd();
            },
            [self, w] {
                // The manager queues the refresh: it runs after this reply.
                if (!self->isInRestrictedMode())
                    if (auto manager = std::dynamic_pointer_cast<NFHardwareManager>(self->queue()))
                        manager->refreshSecureElementInfo();
                if (w) w->getApplications(nullptr);
            });
        auto outcome = runner.run(script);
        reply(std::move(outcome.result), outcome.status,
              outcome.error ? Interface::SEError(NFResultError(*outcome.error)) : std::nullopt);
    });
}

void NFSecureElementSession::getOSUpdateLog(Interface::SEValueReply reply) {
    auto self = this->self<NFSecureElementSession>();
    workQueue()->async([self, reply = std::move(reply)] {
        auto w = self->wrapper();
        reply(w ? w->getOSUpdateLog() : std::nullopt, std::nullopt);
    });
}

void NFSecureElementSession::validateSEPairing(Interface::SEErrorReply reply) {
    auto self = this->self<NFSecureElementSession>();
    workQueue()->async([self, reply = std::move(reply)] {
        auto w = self->wrapper();
        uint32_t code = w ? w->validateSEAndDVXPairing() : uint32_t(kNFResultStackError);
        if (code == kNFResultSuccess) return reply(std::nullopt);
        reply(NFResultError(code == kNFResultSecurityViolation ? kNFResultSecurityNotInitialized
                                                               : kNFResultUnknownError));
    });
}

}  // namespace tapnard
