#pragma once

// Routine servers and clients in the stub conventions: a routine table per port, replies with
// id + 100, 36-byte error replies, MIG_BAD_ID for unknown ids, a version-1 run-loop source that
// serves a receive port on the thread of the loop it was added to, and the client's call over
// the thread's reply port.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kestros/mach/Port.h"
#include "kestros/runloop/PortSource.h"

namespace kestros::mach {

// A routine unpacks the request, runs the handler and packs the reply. The reply arrives filled
// as a 36-byte error reply (no code yet); a routine that runs overwrites size, code and body.
using MigStub = std::function<void(mach_msg_header_t* request, mach_msg_header_t* reply)>;

struct MigRoutine {
    MigStub stub;                                    // empty: treated as an unknown id
    mach_msg_size_t maxReplySize = sizeof(mig_reply_error_t);
};

// Ids start .. end-1; routines[id - start].
struct MigSubsystem {
    mach_msg_id_t start = 0;
    mach_msg_id_t end = 0;
    std::vector<MigRoutine> routines;
};

// Serves one received request: finds the routine, runs it, and sends the reply to the request's
// reply port (a send time-out of 0 unless the reply right is send-once). An error other than
// MIG_NO_REPLY releases a complex request's rights and memory (its reply port excepted); a send
// error other than an invalid destination or a time-out prints
// "<label> mach_msg send error in reply: %s" on the standard error stream.
void migServeRequest(const MigSubsystem& subsystem, mach_msg_header_t* request, void* context = nullptr,
                     const std::string& label = "<MIG Server>");

// The context of the source whose routine runs on this thread (nullptr outside a routine).
void* migServerContext();

// Receive options of the serving sources: the audit trailer is always asked for.
constexpr mach_msg_option_t kServerReceiveOptions =
    MACH_RCV_TRAILER_TYPE(MACH_MSG_TRAILER_FORMAT_0) | MACH_RCV_TRAILER_ELEMENTS(MACH_RCV_TRAILER_AUDIT);

// A version-1 run-loop source over a receive port: each perform receives one message (with the
// audit trailer; bufferSize is the buffer's full size) and hands it to the callback, which owns
// its rights and memory. The source invalidates itself when the port dies.
using ReceiveCallback = std::function<void(mach_msg_header_t* message, size_t bufferSize)>;
runloop::PortSourcePtr createReceivePortSource(mach_port_t port, ReceiveCallback callback, int64_t order = 0,
                                               std::string description = {});

// The routine server as a run-loop source: description
// "<label> {port = %u, subsystem = %p, context = %p}"; equal when the ports are equal; hash and
// port are the port. The subsystem must outlive the source.
runloop::PortSourcePtr createMigServerRunLoopSource(const MigSubsystem* subsystem, mach_port_t port, int64_t order,
                                                    void* context = nullptr, std::string label = "<MIG Server>");

// The client side of one routine: sends the request (its remote port and bits set by the
// caller; the local port becomes the thread's reply port with make-send-once) and waits for the
// reply with no time-out. Returns the Mach error of a failed send or receive (the reply port is
// kept for invalid data, destination and header, replaced for the others), MIG_SERVER_DIED for
// a send-once notification (id 71), MIG_REPLY_MISMATCH for another unexpected id; otherwise
// KERN_SUCCESS with the reply in `reply`, whose shape the caller checks.
kern_return_t migCall(mach_msg_header_t* request, mach_msg_size_t requestSize, mach_msg_header_t* reply,
                      mach_msg_size_t replyCapacity);

// The code of an error reply (36 bytes, simple), or MIG_TYPE_ERROR when it is not one.
kern_return_t migErrorReplyCode(const mach_msg_header_t* reply);

}  // namespace kestros::mach
