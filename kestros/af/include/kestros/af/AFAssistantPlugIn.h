#pragma once

// What an ".assistantBundle" plug-in implements, as the plug-in host runs it. A plug-in is a
// bundle whose executable registers its classes (kestros_bundle_register); its declarations name
// the class that carries out each command, syncs each anchor and clears domain objects, and the
// host makes a new instance of that class for every message. Replies may come from any thread,
// at most once; a reply never given leaves the daemon to its time-out.

#include <functional>

#include "kestros/base/Object.h"
#include "kestros/plist/Value.h"

namespace kestros::af {

class AFAssistantPlugInCommandHandler : public Object {
public:
    // (response command dictionary or null, error dictionary or null)
    using Reply = std::function<void(plist::Value response, plist::Value error)>;
    virtual void handleCommand(plist::Value command, Reply reply) = 0;
};

class AFAssistantPlugInSyncHandler : public Object {
public:
    // Sends one chunk to the daemon; `answered` hears whether the daemon wants no more.
    using SendChunk = std::function<void(plist::Value preAnchor, plist::Value postAnchor, plist::Value updates,
                                         plist::Value deletes, plist::Value validity, std::function<void(bool stop)> answered)>;
    virtual void beginSyncWithInfo(plist::Value syncInfo, SendChunk sendChunk, std::function<void()> done) = 0;
};

class AFAssistantPlugInDomainObjectClearing : public Object {
public:
    virtual void clearDomainObjects() = 0;
};

}  // namespace kestros::af
