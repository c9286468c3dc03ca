#pragma once

// The link to the system shell (first-use confirmation, caption and label panels, item chooser,
// passthrough mode, curtain). On this device the shell offers no port to the screen reader, so
// there is never a connection: every request goes nowhere and isConnected reads false. The
// requests stay so that callers read as on a device with a shell port.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kestros/plist/Value.h>

namespace spokeltouch {

class SPTLeapdeckConnection {
public:
    // No connection on this device: always null. Callers go through the static forms below,
    // which stand for "send to the default connection".
    static std::shared_ptr<SPTLeapdeckConnection> defaultConnection();

    static void showLeapdeckSpkConfirmation(bool show);
    static void sendProgrammaticAppSwitch(bool forward);
    static void setLeapdeckCaptionPanelText(const std::string& text);
    static void showElementLabelPanel(bool show, const std::string& currentLabel);
    static void setInPassthroughMode(bool passthrough);
    static void setScreenCurtainEnabled(bool enabled);
    // items: {"items", "categories", "mappings", "regionDescriptions"}; none to hide it.
    static void showItemChooser(bool show, const std::optional<kestros::plist::Value>& items);
    static void informConnectionDied();
    static bool isConnected();
    static void restartConnection();

private:
    int port_ = 0;  // the port to the shell; never set on this device
};

}  // namespace spokeltouch
