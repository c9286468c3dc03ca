// Round trips of a routine between two threads over the thread's reply port, beside a bare
// one-way send and receive on one thread.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "kestros/mach/Port.h"
#include "kestros/mach/Server.h"

using namespace kestros::mach;

namespace {

// Aligned so the bytes can be viewed as a message header. 1024 bytes leave ample room for the
// 36-byte messages used here and a trailer.
struct Buffer {
    alignas(8) uint8_t bytes[1024];
    mach_msg_header_t* header() { return reinterpret_cast<mach_msg_header_t*>(bytes); }
};

// Gives one name both the receive right and a send right, so the benchmarks can send with
// COPY_SEND and keep the right for the next round.
mach_port_t makePort() {
    mach_port_t p = MACH_PORT_NULL;
    mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &p);
    mach_port_insert_right(mach_task_self(), p, p, MACH_MSG_TYPE_MAKE_SEND);
    return p;
}

void BM_RoutineRoundTrip(benchmark::State& state) {
    mach_port_t service = makePort();
    // Serves the single id 100, as the end is exclusive. The reply takes 36 bytes: 24 of header, 8
    // of NDR record and 4 of return code.
    MigSubsystem subsystem{100, 101, {{[](mach_msg_header_t*, mach_msg_header_t* reply) {
                                          reinterpret_cast<mig_reply_error_t*>(reply)->NDR = NDR_record;
                                          reinterpret_cast<mig_reply_error_t*>(reply)->RetCode = 0;
                                      },
                                      36}}};
    std::atomic<bool> stop{false};
    std::thread server([&] {
        Buffer b;
        // The benchmark argument selects whether kServerReceiveOptions are added, so the two runs
        // show what they cost.
        while (mach_msg(b.header(), MACH_RCV_MSG | (state.range(0) ? kServerReceiveOptions : 0), 0, sizeof b.bytes, service, 0, 0) ==
               MACH_MSG_SUCCESS) {
            // Id 1 is the request to quit and is checked before dispatch, as the subsystem does
            // not cover it.
            if (b.header()->msgh_id == 1) break;
            migServeRequest(subsystem, b.header());
        }
    });
    for (auto _ : state) {
        // Building the message is part of the measured time. The local port is left 0 for migCall
        // to deal with.
        MessageWriter w(MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0), service, 0, 100);
        w.ndr().int32(1);
        std::vector<uint8_t> m = w.finish();
        Buffer reply;
        benchmark::DoNotOptimize(migCall(reinterpret_cast<mach_msg_header_t*>(m.data()), mach_msg_size_t(m.size()),
                                         reply.header(), sizeof reply.bytes));
    }
    MessageWriter quit(MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0), service, 0, 1);
    std::vector<uint8_t> q = quit.finish();
    mach_msg(reinterpret_cast<mach_msg_header_t*>(q.data()), MACH_SEND_MSG, mach_msg_size_t(q.size()), 0, 0, 0, 0);
    // Joined before the receive right is dropped, so the server is no longer receiving on the
    // port.
    server.join();
    mach_port_mod_refs(mach_task_self(), service, MACH_PORT_RIGHT_RECEIVE, -1);
    state.SetItemsProcessed(state.iterations());
}
// Real time, because half of the work happens on the server thread, outside the CPU time of the
// measuring thread.
BENCHMARK(BM_RoutineRoundTrip)->Arg(0)->Arg(1)->UseRealTime();

void BM_SendReceiveOneThread(benchmark::State& state) {
    mach_port_t port = makePort();
    for (auto _ : state) {
        MessageWriter w(MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0), port, 0, 7);
        w.ndr().int32(1);
        std::vector<uint8_t> m = w.finish();
        // The send has to come first: the receive has no time-out and would block this lone thread
        // on an empty port.
        mach_msg(reinterpret_cast<mach_msg_header_t*>(m.data()), MACH_SEND_MSG, mach_msg_size_t(m.size()), 0, 0, 0, 0);
        Buffer b;
        benchmark::DoNotOptimize(mach_msg(b.header(), MACH_RCV_MSG, 0, sizeof b.bytes, port, 0, 0));
    }
    mach_port_mod_refs(mach_task_self(), port, MACH_PORT_RIGHT_RECEIVE, -1);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendReceiveOneThread);

}  // namespace

BENCHMARK_MAIN();
