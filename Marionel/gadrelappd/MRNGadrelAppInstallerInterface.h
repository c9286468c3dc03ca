#pragma once

// What the app server asks of the installer of apps sent from the phone.

#include <functional>

#include "kestros/plist/Value.h"

namespace marionel {

class MRNGadrelAppInstallerInterface {
public:
    virtual ~MRNGadrelAppInstallerInterface() = default;
    // The phone's "+", "-=" and "==": the installer answers the phone itself.
    virtual void installApplication(const kestros::plist::Value& command) = 0;
    virtual void resetApplicationToPlaceholder(const kestros::plist::Value& identifier,
                                               const kestros::plist::Value& installerID) = 0;
    virtual void removePlaceholder(const kestros::plist::Value& identifier, const kestros::plist::Value& installerID) = 0;
    // Asks the wearer whether to install the named app; the answer may come on any queue.
    virtual void promptUserWantsApplicationInstalled(const kestros::plist::Value& localizedName,
                                                     std::function<void(bool)> completion) = 0;
};

}  // namespace marionel
