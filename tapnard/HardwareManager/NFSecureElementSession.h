#pragma once
// Gives one client exclusive use of the embedded secure element for management work: the state
// report, signing, listing and deleting applets, dumps, the access-control and OS update logs,
// raw APDUs, remote administration scripts and the pairing check. Each operation queues its work
// on the session's work queue and answers once from there; the only logic of its own is the
// script runner, the rest is guards and the mapping of result codes to errors.
#include <cstdint>
#include <memory>
#include <mutex>

#include "tapnard/HardwareManager/NFSecureElementSessionInterface.h"
#include "tapnard/HardwareManager/NFSession.h"

namespace tapnard {

class NFSecureElement;
class NFSecureElementWrapper;

class NFSecureElementSession : public NFSession {
public:
    static constexpr const char* kClassName = "_NFSecureElementSession";
    static constexpr uint32_t kRoutingModeWired = 1;

    using Interface = NFSecureElementSessionInterface;

    using NFSession::NFSession;

    std::shared_ptr<NFSecureElement> secureElement() const;
    void setSecureElement(std::shared_ptr<NFSecureElement> secureElement);

    uint32_t initialRoutingMode() const override { return kRoutingModeWired; }
    void didStartSession() override;
    std::string className() const override { return kClassName; }

    // Yes when the secure element's migration state is anything but 1.
    bool _isInAppletMigrationState() const;

    void stateInformation(Interface::SEValueReply reply);
    void signChallenge(std::optional<Interface::SEBytes> challenge, Interface::SEDataReply reply);
    void getApplets(Interface::SEAppletsReply reply);
    void deleteApplets(Interface::SEApplets applets, Interface::SEAppletsReply reply);
    void deleteAllApplets(Interface::SEAppletsReply reply);
    void dumpDomain(uint8_t domain, Interface::SEValueReply reply);
    void restrictedModeLog(Interface::SEDataReply reply);
    void didExitRestrictedMode(Interface::SEErrorReply reply);
    void transceive(Interface::SEBytes command, Interface::SEDataReply reply);
    void execRemoteAdminScript(kestros::plist::Value script, Interface::SEScriptReply reply);
    void getOSUpdateLog(Interface::SEValueReply reply);
    void validateSEPairing(Interface::SEErrorReply reply);

protected:
    const char* sessionClassName() const override { return kClassName; }

private:
    std::shared_ptr<NFSecureElementWrapper> wrapper() const;
    bool isInRestrictedMode() const;
    // The first failing guard's error, or none.
    Interface::SEError guard(bool checkMigration) const;
    // Logs a wrapper's code that is not 0 and turns it into the client's error.
    kestros::Error returned(const char* method, uint32_t code) const;

    mutable std::mutex secureElementLock_;
    std::shared_ptr<NFSecureElement> secureElement_;
};

}  // namespace tapnard
