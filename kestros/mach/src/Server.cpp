/*
 * Answers and makes MIG-style calls over ports. A run-loop source wakes for its port, receives one
 * message and passes it to its callback; for a MIG server that is migServeRequest, which picks a
 * stub by message id, prepares a default reply, runs the stub and sends or discards the result.
 * The stub finds its server's context through a thread-local that is set just around the call. On
 * the client side, migCall sends a request with a reply port and sorts out what comes back.
 */
#include "kestros/mach/Server.h"

#include <fmt/format.h>

#include <cstdio>


namespace kestros::mach {

namespace {

// Null outside a stub call, so migServerContext answers only from within a stub served with a
// context.
thread_local void* tlsContext = nullptr;

constexpr size_t kReceiveBufferStart = 4096;
// The trailer lands in the same buffer behind the message, so the cap leaves room for both.
constexpr size_t kReceiveBufferMax = 64 * 1024 + sizeof(mach_msg_audit_trailer_t);

// The code sits behind the header and the NDR record, at offset 32. It is copied out because the
// vector holds plain bytes.
kern_return_t replyCode(const std::vector<uint8_t>& reply) {
    if (reply.size() < sizeof(mig_reply_error_t)) return KERN_SUCCESS;
    kern_return_t code;
    std::memcpy(&code, reply.data() + offsetof(mig_reply_error_t, RetCode), sizeof code);
    return code;
}

}  // namespace

void* migServerContext() { return tlsContext; }

// May alter the request: after a failed routine its rights and memory are released here, so the
// caller must not use them afterwards.
void migServeRequest(const MigSubsystem& subsystem, mach_msg_header_t* request, void* context,
                     const std::string& label) {
    const MigRoutine* routine = nullptr;
    const mach_msg_id_t id = request->msgh_id;
    if (id >= subsystem.start && id < subsystem.end) {
        // Widened to 64 bits so that the subtraction cannot overflow. With start 500, id 503 gives
        // index 3; an index past the table or an empty slot counts as an unknown id.
        size_t index = size_t(int64_t(id) - subsystem.start);
        if (index < subsystem.routines.size() && subsystem.routines[index].stub) routine = &subsystem.routines[index];
    }
    // Never below the size of an error reply, so the header, NDR and RetCode written or read below
    // fit whatever maxReplySize says.
    const size_t replySize = routine ? std::max<size_t>(routine->maxReplySize, sizeof(mig_reply_error_t))
                                     : sizeof(mig_reply_error_t);
    std::vector<uint8_t> buffer(replySize);
    auto* reply = reinterpret_cast<mach_msg_header_t*>(buffer.data());
    reply->msgh_bits = MACH_MSGH_BITS_REMOTE(request->msgh_bits);
    reply->msgh_size = sizeof(mig_reply_error_t);
    reply->msgh_remote_port = request->msgh_remote_port;
    reply->msgh_local_port = MACH_PORT_NULL;
    reply->msgh_voucher_port = 0;
    reply->msgh_id = migReplyId(id);
    if (routine) {
        if (context) {
            tlsContext = context;
            routine->stub(request, reply);
            tlsContext = nullptr;
        } else {
            routine->stub(request, reply);
        }
    } else {
        auto* err = reinterpret_cast<mig_reply_error_t*>(buffer.data());
        err->NDR = NDR_record;
        err->RetCode = MIG_BAD_ID;
    }
    // Looked at after the stub, which may have set the bit. In a complex reply descriptors follow
    // the header, so no return code is read there.
    const bool replyComplex = (reply->msgh_bits & MACH_MSGH_BITS_COMPLEX) != 0;
    if (!replyComplex) {
        kern_return_t code = replyCode(buffer);
        // Clearing the port skips the send below without releasing the right, which stays
        // available for a later answer.
        if (code == MIG_NO_REPLY) {
            reply->msgh_remote_port = MACH_PORT_NULL;
        } else if (code != KERN_SUCCESS && (request->msgh_bits & MACH_MSGH_BITS_COMPLEX)) {
            // The request's rights and memory go; its reply port stays for the reply.
            request->msgh_remote_port = MACH_PORT_NULL;
            mach_msg_destroy(request);
        }
    }
    if (reply->msgh_remote_port != MACH_PORT_NULL) {
        const bool sendOnce = MACH_MSGH_BITS_REMOTE(reply->msgh_bits) == MACH_MSG_TYPE_MOVE_SEND_ONCE;
        // Only a plain send right gets the zero time-out: a client that lets its queue fill must
        // not block the server.
        mach_msg_option_t options = MACH_SEND_MSG | (sendOnce ? 0 : MACH_SEND_TIMEOUT);
        // Capped at the buffer, since the stub may have changed msgh_size.
        mach_msg_size_t size = std::min<mach_msg_size_t>(reply->msgh_size, mach_msg_size_t(buffer.size()));
        mach_msg_return_t r = mach_msg(reply, options, size, 0, MACH_PORT_NULL, 0, MACH_PORT_NULL);
        // A vanished or stalled client is not logged, but an unsent complex reply still holds
        // rights and memory to release.
        if (r == MACH_SEND_INVALID_DEST || r == MACH_SEND_TIMED_OUT) {
            if (replyComplex) {
                mach_msg_destroy(reply);
            } else if (r == MACH_SEND_INVALID_DEST && sendOnce) {
                // The reply right died with its port; drop the dead name it left behind.
                mach_port_deallocate(mach_task_self(), reply->msgh_remote_port);
            }
        } else if (r != MACH_MSG_SUCCESS) {
            std::string line = fmt::format("{} mach_msg send error in reply: {}\n", label, mach_error_string(r));
            std::fputs(line.c_str(), stderr);
        }
    } else if (replyComplex) {
        mach_msg_destroy(reply);
    }
}

// Returns null when the port has no descriptor or the callback is empty.
runloop::PortSourcePtr createReceivePortSource(mach_port_t port, ReceiveCallback callback, int64_t order,
                                               std::string description) {
    ReceiveDescriptor rd = receiveDescriptor(port);
    if (rd.fd < 0 || !callback) return nullptr;
    struct State {
        std::vector<uint8_t> buffer = std::vector<uint8_t>(kReceiveBufferStart);
        ReceiveCallback callback;
        std::shared_ptr<void> keepAlive;
    };
    auto state = std::make_shared<State>();
    state->callback = std::move(callback);
    state->keepAlive = std::move(rd.keepAlive);
    runloop::PortSource::Callbacks cb;
    cb.perform = [port, state](runloop::PortSource& source) {
        for (;;) {
            auto* msg = reinterpret_cast<mach_msg_header_t*>(state->buffer.data());
            mach_msg_return_t r = mach_msg(msg, MACH_RCV_MSG | MACH_RCV_TIMEOUT | MACH_RCV_LARGE | kServerReceiveOptions,
                                           0, mach_msg_size_t(state->buffer.size()), port, 0, MACH_PORT_NULL);
            // MACH_RCV_LARGE leaves the message queued and reports the size it needs, so the retry
            // gets the same message. Insisting on growth keeps the loop from spinning.
            if (r == MACH_RCV_TOO_LARGE && msg->msgh_size <= kReceiveBufferMax && msg->msgh_size > state->buffer.size()) {
                state->buffer.resize(msg->msgh_size);
                continue;
            }
            if (r == MACH_MSG_SUCCESS) {
                // The buffer is reused for the next message, so the callback must copy what it
                // keeps.
                state->callback(msg, state->buffer.size());
            } else if (r == MACH_RCV_PORT_DIED || r == MACH_RCV_INVALID_NAME) {
                source.invalidate();
                state->keepAlive.reset();
            }
            return;
        }
    };
    if (!description.empty()) {
        cb.description = [description](const runloop::PortSource&) { return description; };
    }
    cb.equal = [port](const runloop::PortSource&, const runloop::PortSource& other) {
        return other.hash() == size_t(port);
    };
    cb.hash = [port](const runloop::PortSource&) { return size_t(port); };
    return runloop::PortSource::create(rd.fd, std::move(cb), order);
}

// The source keeps bare pointers: subsystem and context must outlive it.
runloop::PortSourcePtr createMigServerRunLoopSource(const MigSubsystem* subsystem, mach_port_t port, int64_t order,
                                                    void* context, std::string label) {
    if (!subsystem) return nullptr;
    std::string description = fmt::format("{} {{port = {}, subsystem = {}, context = {}}}", label, port,
                                          static_cast<const void*>(subsystem), context);
    return createReceivePortSource(
        port,
        [subsystem, context, label](mach_msg_header_t* request, size_t) {
            migServeRequest(*subsystem, request, context, label);
        },
        order, std::move(description));
}

kern_return_t migCall(mach_msg_header_t* request, mach_msg_size_t requestSize, mach_msg_header_t* reply,
                      mach_msg_size_t replyCapacity) {
    const mach_port_t replyPort = mig_get_reply_port();
    if (replyPort == MACH_PORT_NULL) return KERN_RESOURCE_SHORTAGE;
    // Saved first, so the check below also works when request and reply share one buffer.
    const mach_msg_id_t id = request->msgh_id;
    request->msgh_local_port = replyPort;
    // Replaces only the local disposition: 0x13 becomes 0x1513.
    request->msgh_bits = (request->msgh_bits & ~MACH_MSGH_BITS_LOCAL_MASK) |
                         MACH_MSGH_BITS(0, MACH_MSG_TYPE_MAKE_SEND_ONCE);
    mach_msg_return_t r = mach_msg(request, MACH_SEND_MSG, requestSize, 0, MACH_PORT_NULL, 0, MACH_PORT_NULL);
    if (r != MACH_MSG_SUCCESS) {
        if (r != MACH_SEND_INVALID_DATA && r != MACH_SEND_INVALID_DEST && r != MACH_SEND_INVALID_HEADER)
            mig_dealloc_reply_port(replyPort);
        return r;
    }
    r = mach_msg(reply, MACH_RCV_MSG, 0, replyCapacity, replyPort, 0, MACH_PORT_NULL);
    if (r != MACH_MSG_SUCCESS) {
        // A late answer must not be taken for the reply to a later call.
        mig_dealloc_reply_port(replyPort);
        return r;
    }
    // Tested before the id comparison, which would report a dropped reply right as a mere
    // mismatch.
    if (reply->msgh_id == MACH_NOTIFY_SEND_ONCE) return MIG_SERVER_DIED;
    if (reply->msgh_id != migReplyId(id)) {
        mach_msg_destroy(reply);
        return MIG_REPLY_MISMATCH;
    }
    return KERN_SUCCESS;
}

kern_return_t migErrorReplyCode(const mach_msg_header_t* reply) {
    if ((reply->msgh_bits & MACH_MSGH_BITS_COMPLEX) || reply->msgh_size != sizeof(mig_reply_error_t))
        return MIG_TYPE_ERROR;
    return reinterpret_cast<const mig_reply_error_t*>(reply)->RetCode;
}

}  // namespace kestros::mach
