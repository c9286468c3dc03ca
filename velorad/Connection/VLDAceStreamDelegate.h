#pragma once

// What the ACE stream asks of the connection that owns it. Called on the connection's queue,
// from inside the stream's own calls.

#include "kestros/base/Error.h"
#include "kestros/vco/AceObject.h"

class VLDAceStreamDelegate {
public:
    virtual ~VLDAceStreamDelegate() = default;

    virtual void aceStreamDidReceiveAceObject(const kestros::vco::AceObjectPtr& object) = 0;
    // A failure of the read path, or an end item that came too early.
    virtual void aceStreamDidEncounterError(const kestros::Error& error) = 0;
    // The server ended the stream: the connection closes.
    virtual void aceStreamDidReceiveEnd() = 0;
    // Bytes arrived (the first ones end the chance of falling back).
    virtual void aceStreamDidReadBytes() {}
    // Right before a command's bytes are queued: the place to register its send completions.
    virtual void aceStreamWillQueueCommand(const kestros::vco::AceObjectPtr& command) { (void)command; }
    // Output was queued: the connection should write when it can.
    virtual void aceStreamDidQueueOutput() {}
    // Whether the connection's own pings are switched on.
    virtual bool aceStreamHasPingTimer() const { return false; }
};
