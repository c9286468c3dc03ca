// A tiny job for the launcher's tests.
//   echo SERVICE [--ignore-term]  serve a QPC service name (check-in socket or own bind): each
//                                 datagram comes back as "<pid>:<datagram>"; "env:NAME" answers
//                                 the variable's value; "tx:N" reports N transactions to the
//                                 launcher; --ignore-term ignores SIGTERM
//   post NAME                     post through the system broker, exit 0 when it was reached
//   set-state NAME VALUE          set a state through the system broker

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestros/launch/CheckIn.h"
#include "kestros/launch/Control.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/SocketBroker.h"

using namespace kestros;

namespace {

int echo(const char* service, bool ignoreTerm) {
    if (ignoreTerm) ::signal(SIGTERM, SIG_IGN);
    int listenFd = launch::listenOnService(launch::ServiceKind::Qpc, service);
    if (listenFd < 0) {
        std::perror("listenOnService");
        return 2;
    }
    std::printf("serving %s as pid %d\n", service, int(::getpid()));
    std::fflush(stdout);
    for (;;) {
        int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            std::string in(buf, size_t(n)), out;
            if (in.rfind("tx:", 0) == 0) {
                auto st = launch::reportTransactionCount(std::strtoul(in.c_str() + 3, nullptr, 10));
                out = st ? "ok" : st.error().localizedDescription();
            } else if (in.rfind("env:", 0) == 0) {
                const char* v = std::getenv(in.substr(4).c_str());
                out = v ? v : "<unset>";
            } else {
                out = std::to_string(::getpid()) + ":" + in;
            }
            ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
        }
        ::close(c);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "echo" && argc >= 3) return echo(argv[2], argc > 3 && std::strcmp(argv[3], "--ignore-term") == 0);
    if (mode == "post" && argc == 3) {
        if (!notify::connectToSystemBroker()) return 3;
        return notify::broker()->post(argv[2]) ? 0 : 4;
    }
    if (mode == "set-state" && argc == 4) {
        if (!notify::connectToSystemBroker()) return 3;
        return notify::broker()->setState(argv[2], std::strtoull(argv[3], nullptr, 0)) ? 0 : 4;
    }
    std::fprintf(stderr, "usage: helper echo SERVICE [--ignore-term] | post NAME | set-state NAME VALUE\n");
    return 2;
}
