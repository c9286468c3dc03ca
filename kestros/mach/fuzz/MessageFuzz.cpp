// A Mach message as it arrives on a port's socket: the datagram (prefix, message, out-of-line
// attachments) with stand-in descriptors, received into a buffer with the audit trailer, then
// served by a routine server whose stubs unpack it the way generated stubs do.
//
// Input: the datagram itself. The prefix's descriptor count decides how many stand-ins come
// with it (up to 8); bit 0 of its last word (the low word of a stated start time) marks the
// sending right as send-once. The sender is this process, so a stated start time is checked
// against this process's own.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "kestros/mach/Port.h"
#include "kestros/mach/Server.h"

using namespace kestros;
using namespace kestros::mach;

namespace {

constexpr mach_msg_id_t kBase = 4000;
constexpr size_t kMaxStandIns = 8;
constexpr size_t kPrefixSize = 24;

int standIn = -1;  // one end of a socket pair: replies sent to a received right land here
int standInPeer = -1;

void errorReply(mach_msg_header_t* reply, kern_return_t code) {
    auto* e = reinterpret_cast<mig_reply_error_t*>(reply);
    e->NDR = NDR_record;
    e->RetCode = code;
}

// Scalars and strings, as a simple routine unpacks them; answers the string's length.
void scalars(mach_msg_header_t* request, mach_msg_header_t* reply) {
    if (request->msgh_bits & MACH_MSGH_BITS_COMPLEX) return errorReply(reply, MIG_BAD_ARGUMENTS);
    MessageReader r(request, request->msgh_size);
    int32_t i = 0;
    uint32_t u = 0;
    bool b = false;
    double d = 0;
    float f = 0;
    std::string s, name;
    r.ndr();
    r.int32(i);
    r.uint32(u);
    r.boolean(b);
    if (r.string(s) != KERN_SUCCESS) return errorReply(reply, MIG_BAD_ARGUMENTS);
    r.chars(name, 128);
    r.float32(f);
    r.float64(d);
    if (!r.ok()) return errorReply(reply, MIG_BAD_ARGUMENTS);
    auto* out = reinterpret_cast<uint8_t*>(reply);
    reply->msgh_size = 40;
    int32_t code = KERN_SUCCESS, length = int32_t(s.size() + name.size());
    std::memcpy(out + 24, &NDR_record, 8);
    std::memcpy(out + 32, &code, 4);
    std::memcpy(out + 36, &length, 4);
}

// Descriptors: out-of-line memory read through its region, port rights kept or given back;
// fails afterwards so that the server releases what the request carried.
void descriptors(mach_msg_header_t* request, mach_msg_header_t* reply) {
    MessageReader r(request, request->msgh_size);
    uint32_t count = 0;
    if (!r.isComplex() || !r.body(count) || count > 16) return errorReply(reply, MIG_BAD_ARGUMENTS);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Both kinds share the layout's last word; peek at it through a copy of the reader.
        MessageReader peek = r;
        mach_msg_ool_descriptor_t od{};
        if (!peek.ool(od)) return errorReply(reply, MIG_BAD_ARGUMENTS);
        if (od.type() == MACH_MSG_OOL_DESCRIPTOR || od.type() == MACH_MSG_OOL_VOLATILE_DESCRIPTOR) {
            r.ool(od);
            if (od.address) {
                const uint8_t* p = vmPointer(od.address);
                size_t n = std::min<size_t>(od.size, vmSize(od.address));
                for (size_t k = 0; p && k < n; ++k) sum += p[k];
            }
        } else {
            mach_msg_port_descriptor_t pd{};
            r.port(pd);
        }
    }
    (void)sum;
    errorReply(reply, KERN_FAILURE);
}

void noReply(mach_msg_header_t*, mach_msg_header_t* reply) { errorReply(reply, MIG_NO_REPLY); }

MigSubsystem& subsystem() {
    static MigSubsystem s = [] {
        MigSubsystem m;
        m.start = kBase;
        m.end = kBase + 5;
        m.routines.resize(4);  // kBase + 3 has no stub, kBase + 4 no entry
        m.routines[0] = {scalars, 40};
        m.routines[1] = {descriptors, 36};
        m.routines[2] = {noReply, 36};
        return m;
    }();
    return s;
}

void drainPeer() {
    char buf[256];
    while (::recv(standInPeer, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) abort();
    standIn = sv[0];
    standInPeer = sv[1];
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 80 * 1024) return 0;
    // Taken per input: between inputs the fuzzer itself opens descriptors (its symbolizer, when it
    // prints newly covered functions), which are no leak of the code under test.
    const int freeDescriptor = fuzz::lowestFreeDescriptor();
    uint32_t fdCount = 0, lastWord = 0;
    if (size >= kPrefixSize) {
        std::memcpy(&fdCount, data + 8, 4);
        std::memcpy(&lastWord, data + 20, 4);
    }
    std::vector<int> fds;
    for (uint32_t i = 0; i < fdCount && i < kMaxStandIns; ++i) fds.push_back(::fcntl(standIn, F_DUPFD_CLOEXEC, 0));

    mach_port_t port = MACH_PORT_NULL;
    if (mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &port) != KERN_SUCCESS) abort();
    if (deliverDatagramForTesting(port, std::span<const uint8_t>(data, size), std::move(fds), lastWord & 1)) {
        std::vector<uint8_t> buffer(64 * 1024 + sizeof(mach_msg_audit_trailer_t) + 64);
        auto* msg = reinterpret_cast<mach_msg_header_t*>(buffer.data());
        mach_msg_return_t r = mach_msg(msg, MACH_RCV_MSG | MACH_RCV_TIMEOUT | kServerReceiveOptions, 0,
                                       mach_msg_size_t(buffer.size()), port, 0, MACH_PORT_NULL);
        if (r != MACH_MSG_SUCCESS) fuzz::fail("a queued message could not be received:", mach_error_string(r));
        (void)auditTokenFromTrailer(msg, buffer.size());
        // A client reads a received message as a reply the same way.
        (void)migErrorReplyCode(msg);
        migServeRequest(subsystem(), msg, nullptr, "<fuzz>");
    }
    // Every right and region the message left behind goes, so that runs do not pile up state.
    resetForTests();
    drainPeer();
    if (fuzz::lowestFreeDescriptor() != freeDescriptor) fuzz::fail("a descriptor was left open");
    return 0;
}
