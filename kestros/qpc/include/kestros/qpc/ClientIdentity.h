#pragma once

// Who a client is, for every server on the device: the program file it runs as installed in the
// device root, with the entitlements signed beside that file. The process is found through the
// kernel (its pid, checked against its start time so that a reused pid is nobody) or, for a client
// of another user, through the launcher's own record of what it started; never through a name the
// client chose, its process name, its arguments or a file a device user can write. A client that
// cannot be identified has no entitlements.

#include <cstdint>
#include <optional>
#include <string>

#include "kestros/plist/Value.h"

namespace kestros::qpc {

struct PeerIdentity;

struct ClientIdentity {
    int pid = -1;
    uint32_t uid = 0;
    // Clock ticks since boot at which the process started; 0 when it could not be read.
    uint64_t startTime = 0;
    // True only when the process runs an installed program of the device root.
    bool identified = false;
    // The installed program's name and path (inside the root); empty when not identified.
    std::string program;
    std::string executablePath;
    // Dictionary; empty when not identified or when the program has no entitlements.
    plist::Value entitlements = plist::Value::dictionary({});

    // The value of one entitlement; none when absent.
    std::optional<plist::Value> entitlement(const std::string& key) const;
    // The entitlement is granted: the boolean true or the string "YES".
    bool hasEntitlement(const std::string& key) const;
};

// The running process of `pid`. A start time other than 0 must be the process's own (pass the
// one taken when the client connected, an audit token's pid version); 0 takes the process that
// has the pid now, which only a caller that holds it some other way (a pid descriptor, its own
// child) may rely on.
ClientIdentity identifyProcess(int pid, uint64_t startTime);

// The client behind a connection, as its transport saw it (kernel credentials, pid descriptor,
// launcher record). A peer given entitlements by the in-process test transport keeps them.
ClientIdentity identifyPeer(const PeerIdentity& peer);

}  // namespace kestros::qpc
