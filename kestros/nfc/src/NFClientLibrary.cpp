// The NFC client as a loadable library: one exported table per class, named after the class, so
// that a program looks each class up by name and links none of the client's code.
#include "kestros/nfc/NFClientLibrary.h"

namespace {

using namespace kestros::nfc;

std::shared_ptr<NFHardwareManager> sharedManager() { return NFHardwareManager::sharedHardwareManager(); }
std::shared_ptr<NFSessionController> startSession(NFHardwareManager& m, NFHardwareManager::SessionCompletion c) {
    return m.startContactlessPaymentSession(std::move(c));
}
std::optional<std::string> serialNumber(NFHardwareManager& m) { return m.embeddedSecureElementSerialNumber(); }

void setDelegate(NFContactlessPaymentSession& s, std::weak_ptr<NFContactlessPaymentSessionDelegate> d) {
    s.setDelegate(std::move(d));
}
bool setActiveApplet(NFContactlessPaymentSession& s, const std::shared_ptr<NFApplet>& applet, bool makeDefault,
                     const std::optional<std::vector<uint8_t>>& authorization) {
    return s.setActivePaymentApplet(applet, makeDefault, authorization);
}
bool startEmulation(NFContactlessPaymentSession& s, const std::optional<std::vector<uint8_t>>& authorization) {
    return s.startCardEmulation(authorization);
}
void endPaymentSession(NFContactlessPaymentSession& s) { s.endSession(); }
void endControlledSession(NFSessionController& c) { c.endSession(); }
std::shared_ptr<NFApplet> appletWithDictionary(const kestros::plist::Value& d) { return NFApplet::appletWithDictionary(d); }
std::string appletIdentifier(const NFApplet& a) { return a.identifier(); }
std::optional<kestros::plist::Value> registrationInfo() {
    return NFRemoteAdminManager::sharedRemoteAdminManager().registrationInfo();
}

}  // namespace

#define NF_CLASS_TABLE(Type, symbol) \
    extern "C" __attribute__((visibility("default"))) const Type symbol##Table __asm__(#symbol); \
    const Type symbol##Table

NF_CLASS_TABLE(NFHardwareManagerClass, NFHardwareManager) = {sharedManager, startSession, serialNumber};
NF_CLASS_TABLE(NFContactlessPaymentSessionClass, NFContactlessPaymentSession) = {setDelegate, setActiveApplet,
                                                                                  startEmulation, endPaymentSession};
NF_CLASS_TABLE(NFSessionControllerClass, NFSessionController) = {endControlledSession};
NF_CLASS_TABLE(NFAppletClass, NFApplet) = {appletWithDictionary, appletIdentifier};
NF_CLASS_TABLE(NFRemoteAdminManagerClass, NFRemoteAdminManager) = {registrationInfo};
