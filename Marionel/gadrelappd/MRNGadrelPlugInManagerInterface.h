#pragma once

// What the app server tells the extension manager about apps the phone launched or ended.

#include <string>

#include "kestros/plist/Value.h"

namespace marionel {

class MRNGadrelPlugInManagerInterface {
public:
    virtual ~MRNGadrelPlugInManagerInterface() = default;
    virtual void appRemoteLaunchWithIdentifier(const std::string& identifier, const kestros::plist::Value& launchEnv,
                                               const kestros::plist::Value& launchArgs) = 0;
    virtual void appRemoteTerminateWithIdentifier(const std::string& identifier) = 0;
};

}  // namespace marionel
