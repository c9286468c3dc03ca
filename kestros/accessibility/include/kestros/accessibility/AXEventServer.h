#pragma once

// The event server as a process sees it: the device's HID and event distribution for
// accessibility. A process posts records through it (touches the screen reader makes, system
// button and key events, a wake); the server stamps each with the poster's sender identifier
// itself (kestros-axserver, see AXSystemServer.h; a claimed identifier is discarded), hands it
// to the event taps (AXEventTap.h) before any application, and keeps a record of what it was
// posted, with the stamps, that tests and `kestrosctl ax events` read.
//
// Posts never wait for the server. Every record this process posted is also kept here, in order,
// so that a unit test without a server process sees what was posted.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/accessibility/AXEventRecord.h"
#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::accessibility {

// One record as a process posted it (the local record) or as the server got it (the server's).
struct AXPostedEvent {
    enum class Kind { Event, SystemEvent, KeyEvent, Wake };
    Kind kind = Kind::Event;
    AXEventRecord record;
    uint64_t claimedSenderID = 0;  // what the poster asked for (never what is stamped)
    int posterPid = 0;             // the server's record only
    bool consumedByTap = false;    // the server's record only: a tap kept it from applications
};

class AXEventServer {
public:
    static AXEventServer& shared();

    // The identifier the server stamps on this process's records (asked once, bounded wait; the
    // screen reader's event tap lets these pass). 0 when no server answered.
    uint64_t senderID();

    // A record for the applications (touches posted at a window context); taps see it first.
    void postEvent(const AXEventRecord& record);
    // A system event (buttons 1000-1033): handed to the taps that do not ignore system events,
    // then to the observers of notification 1028 as serialized record data (those of every
    // process but the poster's: a process's own presses do not come back to it). Any other record
    // type is posted as an ordinary record. The claimed identifier is kept for the record only.
    void sendHIDSystemEvent(const AXEventRecord& record, uint64_t claimedSenderID);
    // A system button press edge (home 1000/1001, volume 1006-1009, lock 1010/1011, ...).
    void postSystemButtonEvent(AXEventType type);
    // A keyboard key record (10, 11, 12) with its HID attribute block; reaches the observers of
    // 1028 as a system event does.
    void postKeyEvent(const AXEventRecord& record);
    // Wakes the display (a user event).
    void wake();
    // The window context hosting a context: no window of this device is hosted in another
    // process, so the fixed answer is 0 (none).
    uint32_t contextIdHostingContextId(uint32_t contextId) const;

    // The records the server hands to applications (those no tap consumed), from now on, called
    // on this process's accessibility queue. Every application gets every record: there is no
    // per-window routing on this device, so taking them needs kAXAPIEntitlement (kestros-axapp,
    // kestrosctl ax app-events). The token, or the server's refusal.
    using ApplicationEventHandler = std::function<void(const AXEventRecord& record)>;
    Result<uint64_t> addApplicationEventHandler(ApplicationEventHandler handler);
    void removeApplicationEventHandler(uint64_t token);

    // What this process posted, oldest first.
    std::vector<AXPostedEvent> postedEvents() const;
    // What the server got (from every process), as {"kind", "pid", "claimedSenderID",
    // "consumed", "record": description}, oldest first; the server's error when unreachable.
    Result<plist::Value> copyServerEvents() const;

    // Tests: forget the local record and the connection.
    static void resetForTests();

    struct Impl;
    AXEventServer();
    ~AXEventServer();

private:
    void send(AXPostedEvent::Kind kind, const AXEventRecord& record, uint64_t claimed);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestros::accessibility
