#include "Telvane/Helper/Shared/Client/tests/FakeHelper.h"

#include <cstring>

#include "Telvane/Helper/Shared/Client/TVNHelperRpc.h"

using namespace kestros::mach;

namespace tvnhelper::testing {

namespace {

constexpr int32_t kQuit = 1;
constexpr int32_t kDie = 2;
constexpr size_t kBufferSize = 8192;

void put32(std::vector<uint8_t>& out, uint32_t v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + 4);
}
void putNdr(std::vector<uint8_t>& out) {
    const auto* p = reinterpret_cast<const uint8_t*>(&NDR_record);
    out.insert(out.end(), p, p + sizeof NDR_record);
}
void putChars(std::vector<uint8_t>& out, const std::string& text, size_t size) {
    std::vector<uint8_t> array(size, 0);
    std::memcpy(array.data(), text.data(), std::min(text.size(), size - 1));
    out.insert(out.end(), array.begin(), array.end());
}
std::string charsAt(const std::vector<uint8_t>& bytes, size_t offset, size_t size) {
    if (offset + size > bytes.size()) return {};
    const char* p = reinterpret_cast<const char*>(bytes.data() + offset);
    return std::string(p, strnlen(p, size));
}
uint32_t word(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t v = 0;
    if (offset + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

Reply simpleReply(std::vector<uint8_t> outputs = {}) {
    Reply r;
    putNdr(r.body);
    put32(r.body, 0);
    r.body.insert(r.body.end(), outputs.begin(), outputs.end());
    return r;
}

Reply oolReply(const std::vector<uint8_t>& payload) {
    Reply r;
    r.complex = true;
    put32(r.body, 1);
    r.oolAt = r.body.size();
    put32(r.body, 0);  // address, patched when sent
    put32(r.body, uint32_t(payload.size()));
    put32(r.body, mach_msg_ool_descriptor_t::makeFlags(false, MACH_MSG_VIRTUAL_COPY));
    putNdr(r.body);
    put32(r.body, uint32_t(payload.size()));
    r.ool = payload;
    return r;
}

}  // namespace

std::vector<uint8_t> FakeHelper::errorBody(int32_t code) {
    std::vector<uint8_t> body;
    putNdr(body);
    put32(body, uint32_t(code));
    return body;
}

FakeHelper::FakeHelper(std::string serviceName) : serviceName_(std::move(serviceName)) {
    if (bootstrap_register(bootstrap_port, serviceName_.c_str(), &port_) != KERN_SUCCESS) {
        port_ = MACH_PORT_NULL;
        return;
    }
    // Our own send right, to wake the serving thread when the test ends.
    mach_port_insert_right(mach_task_self(), port_, port_, MACH_MSG_TYPE_MAKE_SEND);
    thread_ = std::thread([this] { serve(); });
}

FakeHelper::~FakeHelper() {
    stop(kQuit);
    releaseHeld();
    std::lock_guard lock(mutex_);
    for (mach_port_t p : clientPorts_) mach_port_deallocate(mach_task_self(), p);
}

void FakeHelper::stop(int32_t id) {
    if (!thread_.joinable()) return;
    MessageWriter w(MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0), port_, 0, id);
    std::vector<uint8_t> m = w.finish();
    mach_msg(reinterpret_cast<mach_msg_header_t*>(m.data()), MACH_SEND_MSG, mach_msg_size_t(m.size()), 0,
             MACH_PORT_NULL, 0, MACH_PORT_NULL);
    thread_.join();
    if (id == kQuit) {
        mach_port_mod_refs(mach_task_self(), port_, MACH_PORT_RIGHT_RECEIVE, -1);
    }
    mach_port_deallocate(mach_task_self(), port_);
}

void FakeHelper::die() { stop(kDie); }

void FakeHelper::setResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

bool FakeHelper::waitForRequests(size_t n, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

std::vector<Received> FakeHelper::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t FakeHelper::checkIns() const {
    std::lock_guard lock(mutex_);
    return checkIns_;
}

void FakeHelper::releaseHeld() {
    std::vector<std::vector<uint8_t>> held;
    {
        std::lock_guard lock(mutex_);
        held.swap(held_);
    }
    for (auto& m : held) mach_msg_destroy(reinterpret_cast<mach_msg_header_t*>(m.data()));
}

void FakeHelper::answerHeld() {
    std::vector<std::vector<uint8_t>> held;
    {
        std::lock_guard lock(mutex_);
        held.swap(held_);
    }
    for (auto& m : held) {
        auto* h = reinterpret_cast<mach_msg_header_t*>(m.data());
        Received request;
        request.id = h->msgh_id;
        request.bytes = m;
        Reply reply;
        answerDefault(request, reply);
        send(h, reply);
    }
}

void FakeHelper::serve() {
    std::vector<uint8_t> buffer(kBufferSize);
    for (;;) {
        auto* h = reinterpret_cast<mach_msg_header_t*>(buffer.data());
        if (mach_msg(h, MACH_RCV_MSG, 0, mach_msg_size_t(buffer.size()), port_, 0, MACH_PORT_NULL) != MACH_MSG_SUCCESS)
            return;
        if (h->msgh_id == kQuit) return;
        if (h->msgh_id == kDie) {
            mach_port_mod_refs(mach_task_self(), port_, MACH_PORT_RIGHT_RECEIVE, -1);
            return;
        }
        handle(h);
    }
}

void FakeHelper::handle(mach_msg_header_t* message) {
    Received request;
    request.id = message->msgh_id;
    const auto* p = reinterpret_cast<const uint8_t*>(message);
    request.bytes.assign(p, p + message->msgh_size);

    if (request.id == kCheckIn) {
        MessageReader r(message, message->msgh_size);
        uint32_t count = 0;
        mach_msg_port_descriptor_t d{};
        {
            std::lock_guard lock(mutex_);
            ++checkIns_;
            if (r.body(count) && r.port(d) && MACH_PORT_VALID(d.name)) clientPorts_.push_back(d.name);
        }
        Reply reply;
        reply.complex = true;
        put32(reply.body, 1);
        put32(reply.body, port_);
        put32(reply.body, 0);
        put32(reply.body, mach_msg_port_descriptor_t::makeFlags(MACH_MSG_TYPE_MAKE_SEND));
        send(message, reply);
        return;
    }

    vm_address_t oolAddress = 0;
    if (message->msgh_bits & MACH_MSGH_BITS_COMPLEX) {
        MessageReader r(message, message->msgh_size);
        uint32_t count = 0;
        mach_msg_ool_descriptor_t d{};
        if (r.body(count) && count == 1 && r.ool(d) && d.type() == MACH_MSG_OOL_DESCRIPTOR) {
            if (const uint8_t* bytes = vmPointer(d.address)) request.ool.assign(bytes, bytes + d.size);
            oolAddress = d.address;
        }
    }

    Responder responder;
    {
        std::lock_guard lock(mutex_);
        responder = responder_;
    }
    Reply reply;
    Action action = responder ? responder(request, reply) : Action::Default;
    if (action == Action::Default) answerDefault(request, reply);
    if (oolAddress) vm_deallocate(mach_task_self(), oolAddress, vmSize(oolAddress));

    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (action == Action::Hold) held_.push_back(request.bytes);
    }
    changed_.notify_all();
    if (action == Action::Drop) {
        // The reply right dies unused: the client hears the send-once notification.
        mach_port_deallocate(mach_task_self(), message->msgh_remote_port);
        return;
    }
    if (action == Action::Hold) return;
    send(message, reply);
}

void FakeHelper::answerDefault(const Received& q, Reply& reply) {
    const auto& b = q.bytes;
    switch (q.id) {
        case kWriteDebugConsole: {
            std::vector<uint8_t> out;
            put32(out, word(b, 32 + kConsoleBytes));
            reply = simpleReply(out);
            return;
        }
        case kStoreToken:
            tokens[""] = charsAt(b, 32, kTokenBytes);
            reply = simpleReply();
            return;
        case kStoreNamedToken:
            tokens[charsAt(b, 32 + kTokenBytes, kTokenBytes)] = charsAt(b, 32, kTokenBytes);
            reply = simpleReply();
            return;
        case kRemoveToken:
            tokens.erase("");
            reply = simpleReply();
            return;
        case kCopyNamedToken:
        case kCopyToken: {
            const std::string name = q.id == kCopyToken ? "" : charsAt(b, 32, kTokenBytes);
            auto it = tokens.find(name);
            if (it == tokens.end()) {
                reply.body = errorBody(KERN_FAILURE);
                return;
            }
            std::vector<uint8_t> out;
            putChars(out, it->second, kTokenBytes);
            reply = simpleReply(out);
            return;
        }
        case kSetPreferenceValue: {
            const std::string key = charsAt(b, 40 + 8, kPreferenceTextBytes) + "|" +
                                    charsAt(b, 48 + kPreferenceTextBytes, kPreferenceTextBytes);
            if (q.ool.size() == 1 && q.ool[0] == 0)
                preferences.erase(key);
            else
                preferences[key] = q.ool;
            reply = simpleReply();
            return;
        }
        case kCopyPreferenceValueA:
        case kCopyPreferenceValueB: {
            const std::string key =
                charsAt(b, 32, kPreferenceTextBytes) + "|" + charsAt(b, 32 + kPreferenceTextBytes, kPreferenceTextBytes);
            auto it = preferences.find(key);
            reply = oolReply(it == preferences.end() ? std::vector<uint8_t>{} : it->second);
            return;
        }
        case kCopyFile:
        case kCopyLogsToMobile:
        case kSetDMAccountDetails:
        case kStartDMSession:
        case kStartDMNISession: {
            std::vector<uint8_t> out;
            put32(out, 1);
            reply = simpleReply(out);
            return;
        }
        case kCopyCurrentCountryCode: {
            std::vector<uint8_t> out;
            putChars(out, countryCode, kCountryCodeBytes);
            reply = simpleReply(out);
            return;
        }
        case kCopyDMValue:
            reply = oolReply(dmValue);
            return;
        default:
            reply = simpleReply();
            return;
    }
}

void FakeHelper::send(mach_msg_header_t* request, const Reply& reply) {
    std::vector<uint8_t> message(sizeof(mach_msg_header_t));
    message.insert(message.end(), reply.body.begin(), reply.body.end());
    vm_address_t region = 0;
    if (!reply.ool.empty()) {
        region = vmAllocateCopy(reply.ool.data(), reply.ool.size());
        std::memcpy(message.data() + sizeof(mach_msg_header_t) + reply.oolAt, &region, 4);
    }
    mach_msg_header_t h{};
    h.msgh_bits = MACH_MSGH_BITS(MACH_MSGH_BITS_REMOTE(request->msgh_bits), 0) |
                  (reply.complex ? MACH_MSGH_BITS_COMPLEX : 0);
    h.msgh_size = mach_msg_size_t(message.size());
    h.msgh_remote_port = request->msgh_remote_port;
    h.msgh_id = reply.id.value_or(request->msgh_id + int32_t(kMigReplyIdOffset));
    std::memcpy(message.data(), &h, sizeof h);
    mach_msg(reinterpret_cast<mach_msg_header_t*>(message.data()), MACH_SEND_MSG, h.msgh_size, 0, MACH_PORT_NULL, 0,
             MACH_PORT_NULL);
    if (region) vm_deallocate(mach_task_self(), region, vmSize(region));
}

}  // namespace tvnhelper::testing
