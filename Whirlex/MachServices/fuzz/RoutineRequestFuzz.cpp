// A request to one of the shell's routine tables, served by its routine with a stand-in backend in
// which this process is the frontmost application. The first byte picks the table (low two bits)
// and the form (bit 2): a raw message whose layout the unpacking must check, or arguments of the
// routine's own shape built from the rest (byte 2 picks the routine), so that the handlers'
// property-list and archive decoding see arbitrary payloads.
#include <unistd.h>

#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "Whirlex/MachServices/WLXRoutineCatalogue.h"
#include "Whirlex/MachServices/tests/FakeMachBackend.h"
#include "kestros/mach/Port.h"

using namespace kestros;
using namespace kestros::mach;
using whirlex::MigType;
using whirlex::MigValue;

namespace {

constexpr mach_msg_id_t kTables[] = {whirlex::kWLXWatchdogRoutines, whirlex::kWLXServicesRoutines,
                                     whirlex::kWLXBackgroundAppServicesRoutines, whirlex::kWLXIconGenerationRoutines};

struct Input {
    const uint8_t* p;
    size_t n;
    template <class V>
    V take() {
        V v{};
        size_t k = std::min(n, sizeof v);
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
    std::vector<uint8_t> bytes(size_t want) {
        size_t k = std::min(n, want);
        std::vector<uint8_t> out(p, p + k);
        p += k;
        n -= k;
        return out;
    }
};

const std::shared_ptr<whirlex::testing::FakeMachBackend>& backend() {
    static auto b = [] {
        auto made = std::make_shared<whirlex::testing::FakeMachBackend>();
        auto& self = made->addApp("com.fuzz.frontmost", pid_t(getpid()), false);
        self.externalAccessoryProtocols = {"com.fuzz.protocol"};
        made->top = self;
        made->running = {self};
        return made;
    }();
    return b;
}

const MigSubsystem& subsystem(mach_msg_id_t first) {
    static std::map<mach_msg_id_t, MigSubsystem> made;
    auto it = made.find(first);
    if (it == made.end()) it = made.emplace(first, whirlex::WLXMakeRoutineSubsystem(first, backend())).first;
    return it->second;
}

void serve(const MigSubsystem& s, std::vector<uint8_t>& message) {
    // The receive buffer: the message, then a format-0 audit trailer naming this process.
    const size_t size = message.size() & ~size_t(3);
    std::vector<uint32_t> buffer((size + sizeof(mach_msg_audit_trailer_t)) / 4 + 1, 0);
    std::memcpy(buffer.data(), message.data(), size);
    auto* header = reinterpret_cast<mach_msg_header_t*>(buffer.data());
    header->msgh_size = mach_msg_size_t(size);
    mach_msg_audit_trailer_t trailer{};
    trailer.msgh_trailer_size = sizeof trailer;
    trailer.msgh_audit.val[5] = uint32_t(getpid());
    std::memcpy(reinterpret_cast<uint8_t*>(buffer.data()) + size, &trailer, sizeof trailer);
    const mach_msg_id_t id = header->msgh_id;
    if (id < s.start || id >= s.end) return;
    const MigRoutine& r = s.routines[size_t(id - s.start)];
    if (!r.stub) return;
    std::vector<uint32_t> reply(r.maxReplySize / 4 + 1, 0);
    r.stub(header, reinterpret_cast<mach_msg_header_t*>(reply.data()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto& root = fuzz::temporaryRoot();
    (void)root;
    if (size < 2 || size > fuzz::kMaxInput) return 0;
    const mach_msg_id_t first = kTables[data[0] & 3];
    const MigSubsystem& s = subsystem(first);
    const auto& table = whirlex::WLXRoutineTable(first);
    Input in{data + 2, size - 2};
    std::vector<uint8_t> message;
    std::vector<mach_port_t> ports;
    if (data[0] & 4) {
        const whirlex::WLXRoutine& r = table[data[1] % table.size()];
        std::vector<MigValue> args;
        for (MigType t : r.args) {
            switch (t) {
            case MigType::Int32: args.emplace_back(in.take<int32_t>()); break;
            case MigType::Boolean: args.emplace_back(in.take<uint8_t>() != 0); break;
            case MigType::Float32: args.emplace_back(in.take<float>()); break;
            case MigType::Float64: args.emplace_back(in.take<double>()); break;
            case MigType::String: {
                auto b = in.bytes(in.take<uint8_t>() * 5);
                args.emplace_back(std::string(b.begin(), b.end()));
                break;
            }
            case MigType::Data: args.emplace_back(in.bytes(in.take<uint16_t>())); break;
            case MigType::Port: {
                mach_port_t p = MACH_PORT_NULL;
                mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &p);
                mach_port_insert_right(mach_task_self(), p, p, MACH_MSG_TYPE_MAKE_SEND);
                ports.push_back(p);
                args.emplace_back(p);
                break;
            }
            }
        }
        if (!kestros::wlx::migPackRequest(r.id, args, message)) message.clear();
    } else {
        message = in.bytes(in.n);
        if (message.size() >= sizeof(mach_msg_header_t)) {
            // Numbers just past the table as well, which must be refused.
            auto* h = reinterpret_cast<mach_msg_header_t*>(message.data());
            h->msgh_id = first + mach_msg_id_t(uint32_t(h->msgh_id) % (table.size() + 2));
        }
    }
    if (message.size() >= sizeof(mach_msg_header_t)) serve(s, message);
    for (mach_port_t p : ports) mach_port_mod_refs(mach_task_self(), p, MACH_PORT_RIGHT_RECEIVE, -1);
    return 0;
}
