#include "SpokelTouch/Core/SPTLeapdeckConnection.h"

namespace spokeltouch {

// The shell publishes no port for the screen reader on this device, so there is nothing to
// connect to and every request below is sent to nothing.
std::shared_ptr<SPTLeapdeckConnection> SPTLeapdeckConnection::defaultConnection() { return nullptr; }

void SPTLeapdeckConnection::showLeapdeckSpkConfirmation(bool) {}
void SPTLeapdeckConnection::sendProgrammaticAppSwitch(bool) {}
void SPTLeapdeckConnection::setLeapdeckCaptionPanelText(const std::string&) {}
void SPTLeapdeckConnection::showElementLabelPanel(bool, const std::string&) {}
void SPTLeapdeckConnection::setInPassthroughMode(bool) {}
void SPTLeapdeckConnection::setScreenCurtainEnabled(bool) {}
void SPTLeapdeckConnection::showItemChooser(bool, const std::optional<kestros::plist::Value>&) {}
void SPTLeapdeckConnection::informConnectionDied() {}
bool SPTLeapdeckConnection::isConnected() { return defaultConnection() != nullptr; }
void SPTLeapdeckConnection::restartConnection() {}

}  // namespace spokeltouch
