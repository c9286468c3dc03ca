#include "Telvane/Helper/Shared/Client/TVNHelperRpc.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "kestros/log/Log.h"
#include "kestros/mach/Port.h"
#include "kestros/time/Clock.h"

using namespace kestros::mach;

namespace tvnhelper {

namespace {

std::mutex& observerMutex() {
    static std::mutex m;
    return m;
}
RequestObserver& observerSlot() {
    static RequestObserver o;
    return o;
}

// Readable for good once stopWaitingForHelpers() ran: every waiter polls it beside its reply.
std::atomic<bool> gStopWaiting{false};
int stopDescriptor() {
    static const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

void observe(const std::vector<uint8_t>& request) {
    RequestObserver o;
    {
        std::lock_guard lock(observerMutex());
        o = observerSlot();
    }
    if (o) o(request);
}

enum class Shape {
    None,       // 36 bytes: the return code only
    Inline,     // header, NDR, return code, then the outputs
    OutOfLine,  // complex: one out-of-line descriptor, NDR, int32 size
    Port,       // complex: one port descriptor with a move-send right
};

struct Expect {
    Shape shape;
    mach_msg_size_t size;
};

struct ReplyBuffer {
    alignas(8) std::array<uint8_t, 512> bytes{};
    mach_msg_header_t* header() { return reinterpret_cast<mach_msg_header_t*>(bytes.data()); }
};

constexpr mach_msg_bits_t kSimpleBits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE);

MessageWriter request(mach_port_t port, mach_msg_id_t id) { return MessageWriter(kSimpleBits, port, 0, id); }

// Wakes a waiter whenever the manual clock moves, so that a time-out under test needs no real
// time: the waiter re-reads the clock on each move.
class ClockWake {
public:
    ClockWake() {
        clock_ = kestros::time::manualClock();
        if (!clock_) return;
        const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0) return;
        fd_ = std::make_shared<Descriptor>(fd);
        // The clock calls a copy of the observer outside its lock, so a move on another thread can
        // still be writing after removeObserver returned: the descriptor stays open until the last
        // copy is gone, or its number could be reused by then.
        id_ = clock_->addObserver([fd = fd_] {
            uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(fd->fd, &one, sizeof one);
        });
    }
    ~ClockWake() {
        if (clock_ && id_) clock_->removeObserver(id_);
    }
    int fd() const { return fd_ ? fd_->fd : -1; }
    void consume() const {
        uint64_t v;
        [[maybe_unused]] auto n = ::read(fd(), &v, sizeof v);
    }
    bool manual() const { return clock_ != nullptr; }

private:
    struct Descriptor {
        explicit Descriptor(int d) : fd(d) {}
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        ~Descriptor() { ::close(fd); }
        const int fd;
    };
    kestros::time::ManualClock* clock_ = nullptr;
    std::shared_ptr<Descriptor> fd_;
    uint64_t id_ = 0;
};

// Receives the reply on replyPort until the deadline of the process clock.
mach_msg_return_t receiveUntil(mach_port_t replyPort, ReplyBuffer& reply, mach_msg_size_t capacity,
                               int64_t deadline) {
    auto& clock = kestros::time::clock();
    ClockWake wake;
    for (;;) {
        mach_msg_return_t r = mach_msg(reply.header(), MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, capacity, replyPort, 0,
                                       MACH_PORT_NULL);
        if (r != MACH_RCV_TIMED_OUT) return r;
        if (gStopWaiting.load()) return MACH_RCV_INTERRUPTED;
        const int64_t left = deadline - clock.monotonicNanoseconds();
        if (left <= 0) return MACH_RCV_TIMED_OUT;
        ReceiveDescriptor rd = receiveDescriptor(replyPort);
        if (rd.fd < 0) return MACH_RCV_INVALID_NAME;
        pollfd fds[3] = {{rd.fd, POLLIN, 0}, {stopDescriptor(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
        const nfds_t count = wake.manual() && wake.fd() >= 0 ? 3 : 2;
        int waitMs = wake.manual() ? -1 : int(std::min<int64_t>((left + 999'999) / 1'000'000, 60'000));
        // A manual clock without a wake descriptor: re-check now and then rather than never.
        if (wake.manual() && count == 2) waitMs = 10;
        const int n = ::poll(fds, count, waitMs);
        if (n > 0 && count == 3 && (fds[2].revents & POLLIN)) wake.consume();
    }
}

// One round trip with a time-out; the reply's id is checked, its shape is left to the caller.
kern_return_t roundTrip(MessageWriter& writer, const Expect& expect, ReplyBuffer& reply, TVNHelperTimeout timeout) {
    if (gStopWaiting.load()) return MACH_RCV_INTERRUPTED;
    std::vector<uint8_t> message = writer.finish();
    auto* head = reinterpret_cast<mach_msg_header_t*>(message.data());
    const mach_msg_id_t id = head->msgh_id;
    const mach_port_t replyPort = mig_get_reply_port();
    if (replyPort == MACH_PORT_NULL) return KERN_RESOURCE_SHORTAGE;
    head->msgh_local_port = replyPort;
    observe(message);

    const int64_t timeoutNs = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count());
    const int64_t deadline = kestros::time::clock().monotonicNanoseconds() + timeoutNs;
    const auto timeoutMs = mach_msg_timeout_t(std::min<int64_t>(timeout.count(), INT32_MAX));
    mach_msg_return_t r = mach_msg(head, MACH_SEND_MSG | MACH_SEND_TIMEOUT, mach_msg_size_t(message.size()), 0,
                                   MACH_PORT_NULL, timeoutMs, MACH_PORT_NULL);
    if (r != MACH_MSG_SUCCESS) {
        if (r != MACH_SEND_INVALID_DATA && r != MACH_SEND_INVALID_DEST && r != MACH_SEND_INVALID_HEADER)
            mig_dealloc_reply_port(replyPort);
        return r;
    }
    const mach_msg_size_t capacity =
        std::max<mach_msg_size_t>(expect.size, sizeof(mig_reply_error_t)) + sizeof(mach_msg_trailer_t);
    r = receiveUntil(replyPort, reply, capacity, deadline);
    if (r != MACH_MSG_SUCCESS) {
        // A late reply must not meet the next request on this thread.
        mig_dealloc_reply_port(replyPort);
        if (r == MACH_RCV_TIMED_OUT)
            kestros::log::message(kestros::log::kErr, "Telvane helper routine {} timed out after {} ms", id,
                                  timeout.count());
        return r;
    }
    if (reply.header()->msgh_id == MACH_NOTIFY_SEND_ONCE) return MIG_SERVER_DIED;
    if (reply.header()->msgh_id != id + mach_msg_id_t(kMigReplyIdOffset)) {
        mach_msg_destroy(reply.header());
        return MIG_REPLY_MISMATCH;
    }
    return KERN_SUCCESS;
}

int32_t retCode(ReplyBuffer& reply) {
    int32_t code;
    std::memcpy(&code, reply.bytes.data() + 32, 4);
    return code;
}

// The stub's shape checks. On success the reader stands at the first output (after the return
// code of a simple reply, after the descriptors of a complex one).
kern_return_t checkShape(ReplyBuffer& reply, const Expect& expect) {
    mach_msg_header_t& h = *reply.header();
    const bool complex = (h.msgh_bits & MACH_MSGH_BITS_COMPLEX) != 0;
    const bool wantComplex = expect.shape == Shape::OutOfLine || expect.shape == Shape::Port;
    auto bad = [&] {
        mach_msg_destroy(&h);
        return MIG_TYPE_ERROR;
    };
    if (!wantComplex) {
        if (complex) return bad();
        if (h.msgh_size == sizeof(mig_reply_error_t) && expect.shape != Shape::None) {
            const int32_t code = retCode(reply);
            return code == KERN_SUCCESS ? MIG_TYPE_ERROR : code;
        }
        if (h.msgh_size != expect.size) return bad();
        return retCode(reply);
    }
    if (!complex) {
        if (h.msgh_size == sizeof(mig_reply_error_t)) {
            const int32_t code = retCode(reply);
            return code == KERN_SUCCESS ? MIG_TYPE_ERROR : code;
        }
        return MIG_TYPE_ERROR;
    }
    if (h.msgh_size != expect.size) return bad();
    MessageReader r(reply.bytes.data(), h.msgh_size);
    uint32_t count = 0;
    if (!r.body(count) || count != 1) return bad();
    if (expect.shape == Shape::Port) {
        mach_msg_port_descriptor_t d{};
        if (!r.port(d) || d.type() != MACH_MSG_PORT_DESCRIPTOR || d.disposition() != MACH_MSG_TYPE_MOVE_SEND)
            return bad();
        return KERN_SUCCESS;
    }
    mach_msg_ool_descriptor_t d{};
    if (!r.ool(d) || d.type() != MACH_MSG_OOL_DESCRIPTOR) return bad();
    return KERN_SUCCESS;
}

kern_return_t call(MessageWriter& w, const Expect& expect, ReplyBuffer& reply, TVNHelperTimeout timeout) {
    if (kern_return_t r = roundTrip(w, expect, reply, timeout)) return r;
    return checkShape(reply, expect);
}

kern_return_t callNoOutput(MessageWriter& w, TVNHelperTimeout timeout) {
    ReplyBuffer reply;
    return call(w, {Shape::None, sizeof(mig_reply_error_t)}, reply, timeout);
}

// A one-byte output sits in a 4-byte slot; its low byte counts.
kern_return_t callFlag(MessageWriter& w, bool* out, TVNHelperTimeout timeout) {
    ReplyBuffer reply;
    if (kern_return_t r = call(w, {Shape::Inline, 40}, reply, timeout)) return r;
    if (out) *out = reply.bytes[36] != 0;
    return KERN_SUCCESS;
}

kern_return_t callOutOfLine(MessageWriter& w, vm_address_t* value, uint32_t* valueSize, TVNHelperTimeout timeout) {
    ReplyBuffer reply;
    if (kern_return_t r = call(w, {Shape::OutOfLine, 52}, reply, timeout)) return r;
    mach_msg_ool_descriptor_t d{};
    std::memcpy(&d, reply.bytes.data() + 28, sizeof d);
    int32_t size = 0;
    std::memcpy(&size, reply.bytes.data() + 48, 4);
    // The inline size may not claim more than the region holds.
    if (size < 0 || uint32_t(size) > d.size || (d.size != 0 && vmPointer(d.address) == nullptr) ||
        vmSize(d.address) < uint32_t(size)) {
        mach_msg_destroy(reply.header());
        return MIG_TYPE_ERROR;
    }
    if (value) {
        *value = d.address;
    } else if (d.address) {
        vm_deallocate(mach_task_self(), d.address, d.size);
    }
    if (valueSize) *valueSize = uint32_t(size);
    return KERN_SUCCESS;
}

}  // namespace

bool fitsArray(std::string_view text, size_t arraySize) {
    return text.size() < arraySize && text.find('\0') == std::string_view::npos;
}

void setRequestObserver(RequestObserver observer) {
    std::lock_guard lock(observerMutex());
    observerSlot() = std::move(observer);
}

void stopWaitingForHelpers() {
    if (gStopWaiting.exchange(true)) return;
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stopDescriptor(), &one, sizeof one);
}

}  // namespace tvnhelper

using namespace tvnhelper;

kern_return_t TVNHelperRpcCheckIn(mach_port_t servicePort, mach_port_t clientPort, mach_port_t* sessionPort,
                                  TVNHelperTimeout timeout) {
    if (sessionPort) *sessionPort = MACH_PORT_NULL;
    MessageWriter w = request(servicePort, kCheckIn);
    w.body().port(clientPort, MACH_MSG_TYPE_COPY_SEND);
    ReplyBuffer reply;
    if (kern_return_t r = call(w, {Shape::Port, 40}, reply, timeout)) return r;
    mach_msg_port_descriptor_t d{};
    std::memcpy(&d, reply.bytes.data() + 28, sizeof d);
    if (sessionPort)
        *sessionPort = d.name;
    else if (MACH_PORT_VALID(d.name))
        mach_port_deallocate(mach_task_self(), d.name);
    return KERN_SUCCESS;
}

kern_return_t TVNHelperRpcConfigureInterface(mach_port_t port, int32_t unit, int32_t address, int32_t secondAddress,
                                             int32_t mtu, bool up, TVNHelperTimeout timeout) {
    MessageWriter w = request(port, kConfigureInterface);
    w.ndr().int32(unit).int32(address).int32(secondAddress).int32(mtu).boolean(up);
    return callNoOutput(w, timeout);
}

kern_return_t TVNHelperRpcWriteDebugConsole(mach_port_t port, const uint8_t* bytes, int32_t count, int32_t* written,
                                            TVNHelperTimeout timeout) {
    if (count < 0 || size_t(count) > kConsoleBytes) return MIG_ARRAY_TOO_LARGE;
    std::array<uint8_t, kConsoleBytes> data{};
    if (count > 0 && bytes) std::memcpy(data.data(), bytes, size_t(count));
    MessageWriter w = request(port, kWriteDebugConsole);
    w.ndr().bytes(data.data(), data.size()).int32(count);
    ReplyBuffer reply;
    if (kern_return_t r = call(w, {Shape::Inline, 40}, reply, timeout)) return r;
    if (written) std::memcpy(written, reply.bytes.data() + 36, 4);
    return KERN_SUCCESS;
}

kern_return_t TVNHelperRpcStartupRequest(mach_port_t port, TVNHelperTimeout timeout) {
    MessageWriter w = request(port, kStartupRequest);
    return callNoOutput(w, timeout);
}

kern_return_t TVNHelperRpcSyslogCapture(mach_port_t port, std::string_view path, TVNHelperTimeout timeout) {
    if (!fitsArray(path, kSyslogPathBytes)) return MIG_ARRAY_TOO_LARGE;
    MessageWriter w = request(port, kSyslogCapture);
    w.ndr().chars(path, kSyslogPathBytes);
    return callNoOutput(w, timeout);
}

kern_return_t TVNHelperRpcRunCommand(mach_port_t port, uint8_t command, int32_t processId, TVNHelperTimeout timeout) {
    MessageWriter w = request(port, kRunCommand);
    w.ndr().uint32(command).int32(processId);
    return callNoOutput(w, timeout);
}

kern_return_t TVNHelperRpcStoreToken(mach_port_t port, std::string_view token, TVNHelperTimeout timeout) {
    if (!fitsArray(token, kTokenBytes)) return MIG_ARRAY_TOO_LARGE;
    MessageWriter w = request(port, kStoreToken);
    w.ndr().chars(token, kTokenBytes);
    return callNoOutput(w, timeout);
}

kern_return_t TVNHelperRpcStoreNamedToken(mach_port_t port, std::string_view token, std::string_view name,
                                          TVNHelperTimeout timeout) {
    if (!fitsArray(token, kTokenBytes) || !fitsArray(name, kTokenBytes)) return MIG_ARRAY_TOO_LARGE;
    MessageWriter w = request(port, kStoreNamedToken);
    w.ndr().chars(token, kTokenBytes).chars(name, kTokenBytes);
    return callNoOutput(w, timeout);
}

kern_return_t TVNHelperRpcRemoveToken(mach_port_t port, TVNHelperTimeout timeout) {
    MessageWriter w = request(port, kRemoveToken);
    return callNoOutput(w, timeout);
}

namespace {
kern_return_t copyToken(MessageWriter& w, std::string* token, TVNHelperTimeout timeout) {
    ReplyBuffer reply;
    if (kern_return_t r = call(w, {Shape::Inline, 36 + kTokenBytes}, reply, timeout)) return r;
    if (token) {
        const char* p = reinterpret_cast<const char*>(reply.bytes.data() + 36);
        *token = std::string(p, strnlen(p, kTokenBytes));
    }
    return KERN_SUCCESS;
}
}  // namespace

kern_return_t TVNHelperRpcCopyNamedToken(mach_port_t port, std::string_view name, std::string* token,
                                         TVNHelperTimeout timeout) {
    if (!fitsArray(name, kTokenBytes)) return MIG_ARRAY_TOO_LARGE;
    MessageWriter w = request(port, kCopyNamedToken);
    w.ndr().chars(name, kTokenBytes);
    return copyToken(w, token, timeout);
}

kern_return_t TVNHelperRpcCopyToken(mach_port_t port, std::string* token, TVNHelperTimeout timeout) {
    MessageWriter w = request(port, kCopyToken);
    return copyToken(w, token, timeout);
}

kern_return_t TVNHelperRpcSetPreferenceValue(mach_port_t port, vm_address_t value, uint32_t valueSize,
                                             std::string_view applicationId, std::string_view key,
                                             TVNHelperTimeout timeout) {
    if (!fitsArray(applicationId, kPreferenceTextBytes) || !fitsArray(key, kPreferenceTextBytes))
        return MIG_ARRAY_TOO_LARGE;
    MessageWriter w = request(port, kSetPreferenceValue);
    w.body().ool(value, valueSize, false, MACH_MSG_VIRTUAL_COPY);
    w.ndr().chars(applicationId, kPreferenceTextBytes).chars(key, kPreferenceTextBytes).int32(int32_t(valueSize));
    return callNoOutput(w, timeout);
}

kern_return_t TVNHelperRpcCopyPreferenceValue(mach_port_t port, bool formB, std::string_view applicationId,
                                              std::string_view key, vm_address_t* value, uint32_t* valueSize,
                                              TVNHelperTimeout timeout) {
    if (value) *value = 0;
    if (valueSize) *valueSize = 0;
    if (!fitsArray(applicationId, kPreferenceTextBytes) || !fitsArray(key, kPreferenceTextBytes))
        return MIG_ARRAY_TOO_LARGE;
    MessageWriter w = request(port, formB ? kCopyPreferenceValueB : kCopyPreferenceValueA);
    w.ndr().chars(applicationId, kPreferenceTextBytes).chars(key, kPreferenceTextBytes);
    return callOutOfLine(w, value, valueSize, timeout);
}

kern_return_t TVNHelperRpcLinkBundle(mach_port_t port, std::string_view target, std::string_view linkPath,
                                     std::string_view domain, TVNHelperTimeout timeout) {
    if (!fitsArray(target, kLinkTextBytes) || !fitsArray(linkPath, kLinkTextBytes) ||
        !fitsArray(domain, kLinkTextBytes))
        return MIG_ARRAY_TOO_LARGE;
    MessageWriter w = request(port, kLinkBundle);
    w.ndr().chars(target, kLinkTextBytes).chars(linkPath, kLinkTextBytes).chars(domain, kLinkTextBytes);
    return callNoOutput(w, timeout);
}

kern_return_t TVNHelperRpcRemoveBundleLink(mach_port_t port, std::string_view linkPath, std::string_view domain,
                                           TVNHelperTimeout timeout) {
    if (!fitsArray(linkPath, kLinkTextBytes) || !fitsArray(domain, kLinkTextBytes)) return MIG_ARRAY_TOO_LARGE;
    MessageWriter w = request(port, kRemoveBundleLink);
    w.ndr().chars(linkPath, kLinkTextBytes).chars(domain, kLinkTextBytes);
    return callNoOutput(w, timeout);
}

kern_return_t TVNHelperRpcSetHeartbeat(mach_port_t port, bool enable, TVNHelperTimeout timeout) {
    MessageWriter w = request(port, kSetHeartbeat);
    w.ndr().boolean(enable);
    return callNoOutput(w, timeout);
}

kern_return_t TVNHelperRpcCopyFile(mach_port_t port, std::string_view sourceDirectory,
                                   std::string_view destinationDirectory, std::string_view fileName, bool* success,
                                   TVNHelperTimeout timeout) {
    if (!fitsArray(sourceDirectory, kFileTextBytes) || !fitsArray(destinationDirectory, kFileTextBytes) ||
        !fitsArray(fileName, kFileTextBytes))
        return MIG_ARRAY_TOO_LARGE;
    MessageWriter w = request(port, kCopyFile);
    w.ndr()
        .chars(sourceDirectory, kFileTextBytes)
        .chars(destinationDirectory, kFileTextBytes)
        .chars(fileName, kFileTextBytes);
    return callFlag(w, success, timeout);
}

kern_return_t TVNHelperRpcCopyLogsToMobile(mach_port_t port, std::string_view path, bool* success,
                                           TVNHelperTimeout timeout) {
    if (!fitsArray(path, kFileTextBytes)) return MIG_ARRAY_TOO_LARGE;
    MessageWriter w = request(port, kCopyLogsToMobile);
    w.ndr().chars(path, kFileTextBytes);
    return callFlag(w, success, timeout);
}

kern_return_t TVNHelperRpcRequestCivicInfo(mach_port_t port, double latitude, double longitude,
                                           TVNHelperTimeout timeout) {
    MessageWriter w = request(port, kRequestCivicInfo);
    w.ndr().float64(latitude).float64(longitude);
    return callNoOutput(w, timeout);
}

kern_return_t TVNHelperRpcCopyCurrentCountryCode(mach_port_t port, std::string* countryCode,
                                                 TVNHelperTimeout timeout) {
    MessageWriter w = request(port, kCopyCurrentCountryCode);
    ReplyBuffer reply;
    if (kern_return_t r = call(w, {Shape::Inline, 36 + kCountryCodeBytes}, reply, timeout)) return r;
    if (countryCode) {
        const char* p = reinterpret_cast<const char*>(reply.bytes.data() + 36);
        *countryCode = std::string(p, strnlen(p, kCountryCodeBytes));
    }
    return KERN_SUCCESS;
}

kern_return_t TVNHelperRpcSetLoggingProfile(mach_port_t port, bool installed, TVNHelperTimeout timeout) {
    MessageWriter w = request(port, kSetLoggingProfile);
    w.ndr().boolean(installed);
    return callNoOutput(w, timeout);
}

kern_return_t TVNHelperRpcSetDMAccountDetails(mach_port_t port, vm_address_t details, uint32_t size, bool* accepted,
                                              TVNHelperTimeout timeout) {
    MessageWriter w = request(port, kSetDMAccountDetails);
    w.body().ool(details, size, false, MACH_MSG_VIRTUAL_COPY);
    w.ndr().int32(int32_t(size));
    return callFlag(w, accepted, timeout);
}

kern_return_t TVNHelperRpcStartDMSession(mach_port_t port, int32_t first, int32_t second, bool* started,
                                         TVNHelperTimeout timeout) {
    MessageWriter w = request(port, kStartDMSession);
    w.ndr().int32(first).int32(second);
    return callFlag(w, started, timeout);
}

kern_return_t TVNHelperRpcStartDMNISession(mach_port_t port, vm_address_t payload, uint32_t size, bool* started,
                                           TVNHelperTimeout timeout) {
    MessageWriter w = request(port, kStartDMNISession);
    w.body().ool(payload, size, false, MACH_MSG_VIRTUAL_COPY);
    w.ndr().int32(int32_t(size));
    return callFlag(w, started, timeout);
}

kern_return_t TVNHelperRpcCopyDMValue(mach_port_t port, std::string_view key, vm_address_t* value,
                                      uint32_t* valueSize, TVNHelperTimeout timeout) {
    if (value) *value = 0;
    if (valueSize) *valueSize = 0;
    if (!fitsArray(key, kDMKeyBytes)) return MIG_ARRAY_TOO_LARGE;
    MessageWriter w = request(port, kCopyDMValue);
    w.ndr().chars(key, kDMKeyBytes);
    return callOutOfLine(w, value, valueSize, timeout);
}
