// A client process for the ordering tests: sends COUNT messages {"value": i} to SERVICE and ends
// at once, without cancelling, so the service learns of its end only from the socket closing with
// the process.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "kestros/qpc/Api.h"

using namespace kestros::qpc;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: BurstClient SERVICE COUNT\n");
        return 2;
    }
    auto c = qpc_connection_create_mach_service(argv[1], nullptr, 0);
    if (!c) return 1;
    qpc_connection_set_event_handler(c, [](qpc_object_t) {});
    qpc_connection_resume(c);
    const int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) {
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_int64(m, "value", i);
        qpc_connection_send_message(c, m);
    }
    ::_exit(0);
}
