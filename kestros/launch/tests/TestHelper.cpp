// A tiny job for the launcher's tests.
//   echo SERVICE [--ignore-term]  serve a QPC service name (check-in socket or own bind): each
//                                 datagram comes back as "<pid>:<datagram>"; "env:NAME" answers
//                                 the variable's value; "tx:N" reports N transactions to the
//                                 launcher; --ignore-term ignores SIGTERM
//   post NAME                     post through the system broker, exit 0 when it was reached
//   set-state NAME VALUE          set a state through the system broker
//   notify SERVICE                serve SERVICE with the process's own notification APIs, as a
//                                 program does (no broker code here), one request per datagram:
//                                   post:NAME           notify_post
//                                   pid:                the job's pid
//                                   listen:NAME         notify_register_dispatch on a queue
//                                   heard:NAME          answers "heard N" once N >= 1 posts came
//                                   get:NAME / set:NAME=V   states through notify tokens
//                                   dlisten:NAME        a distributed-centre observer
//                                   dheard:NAME         "NAME|object|userInfo k" of the first post
//                                   dpost:NAME|OBJECT|K distributed post with userInfo {k: K}
//   post-alone NAME               notify_post, set and read a state; exit 0 when all worked
//   mach SERVICE                  check in a Mach service and print "message <id>" for each
//                                 message it receives, in order
//   mach-once SERVICE             look SERVICE up, check it in, print "message <id>" for the
//                                 first message and exit 0
//   mach-if SERVICE FILE          the same while FILE exists; without it exit 0 at once,
//                                 checking in nothing

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "kestros/launch/CheckIn.h"
#include "kestros/launch/Control.h"
#include "kestros/mach/Port.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SocketBroker.h"

using namespace kestros;

namespace {

// Serves a QPC service name: each datagram is answered with answer(datagram).
int serve(const char* service, const std::function<std::string(const std::string&)>& answer) {
    int listenFd = launch::listenOnService(launch::ServiceKind::Qpc, service);
    if (listenFd < 0) {
        std::perror("listenOnService");
        return 2;
    }
    std::printf("serving %s as pid %d\n", service, int(::getpid()));
    std::fflush(stdout);
    for (;;) {
        // The launcher's socket does not block: wait for a client rather than spin.
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0) continue;
        int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            std::string out = answer(std::string(buf, size_t(n)));
            ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
        }
        ::close(c);
    }
}

int echo(const char* service, bool ignoreTerm) {
    if (ignoreTerm) ::signal(SIGTERM, SIG_IGN);
    return serve(service, [](const std::string& in) -> std::string {
        if (in.rfind("tx:", 0) == 0) {
            auto st = launch::reportTransactionCount(std::strtoul(in.c_str() + 3, nullptr, 10));
            return st ? "ok" : st.error().localizedDescription();
        }
        if (in.rfind("env:", 0) == 0) {
            const char* v = std::getenv(in.substr(4).c_str());
            return v ? v : "<unset>";
        }
        return std::to_string(::getpid()) + ":" + in;
    });
}

// What the notify job has heard, filled on its queues and read by the serving thread.
struct Heard {
    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, int> posts;
    std::map<std::string, std::string> distributed;

    template <class Pred>
    bool waitFor(Pred pred) {
        std::unique_lock l(m);
        return cv.wait_for(l, std::chrono::seconds(20), pred);
    }
};

std::string statusReply(uint32_t status) { return status == notify::NOTIFY_STATUS_OK ? "ok" : "status " + std::to_string(status); }

int notifyJob(const char* service) {
    auto queue = dispatch::Queue::createSerial("com.kestros.helper.notify");
    auto heard = std::make_shared<Heard>();
    return serve(service, [queue, heard](const std::string& in) -> std::string {
        auto colon = in.find(':');
        if (colon == std::string::npos) return "bad request";
        std::string op = in.substr(0, colon), arg = in.substr(colon + 1);
        if (op == "post") return statusReply(notify::notify_post(arg.c_str()));
        if (op == "pid") return std::to_string(::getpid());
        if (op == "listen") {
            int token;
            return statusReply(notify::notify_register_dispatch(arg.c_str(), &token, queue, [heard, arg](int) {
                std::lock_guard l(heard->m);
                heard->posts[arg]++;
                heard->cv.notify_all();
            }));
        }
        if (op == "heard") {
            if (!heard->waitFor([&] { return heard->posts[arg] > 0; })) return "timeout";
            std::lock_guard l(heard->m);
            return "heard " + std::to_string(heard->posts[arg]);
        }
        if (op == "get" || op == "set") {
            auto eq = arg.find('=');
            std::string name = op == "set" ? arg.substr(0, eq) : arg;
            int token;
            if (auto s = notify::notify_register_check(name.c_str(), &token); s != notify::NOTIFY_STATUS_OK)
                return statusReply(s);
            uint64_t state = 0;
            uint32_t s = op == "set" ? notify::notify_set_state(token, std::strtoull(arg.c_str() + eq + 1, nullptr, 0))
                                     : notify::notify_get_state(token, &state);
            notify::notify_cancel(token);
            if (s != notify::NOTIFY_STATUS_OK) return statusReply(s);
            return op == "set" ? "ok" : "state " + std::to_string(state);
        }
        if (op == "dlisten") {
            auto token = notify::DistributedCenter::defaultCenter().addObserver(
                arg, std::nullopt, queue, [heard](const notify::DistributedNotification& n) {
                    std::lock_guard l(heard->m);
                    heard->distributed.try_emplace(n.name, n.name + "|" + n.object.value_or("") + "|" +
                                                               n.userInfo.getString("k").value_or(""));
                    heard->cv.notify_all();
                });
            return token ? "ok" : token.error().localizedDescription();
        }
        if (op == "dheard") {
            if (!heard->waitFor([&] { return heard->distributed.count(arg) > 0; })) return "timeout";
            std::lock_guard l(heard->m);
            return heard->distributed[arg];
        }
        if (op == "dpost") {
            auto bar1 = arg.find('|'), bar2 = arg.rfind('|');
            if (bar1 == std::string::npos || bar1 == bar2) return "bad request";
            auto s = notify::DistributedCenter::defaultCenter().post(
                arg.substr(0, bar1), arg.substr(bar1 + 1, bar2 - bar1 - 1),
                plist::Value::dictionary({{"k", arg.substr(bar2 + 1)}}));
            return s ? "ok" : s.error().localizedDescription();
        }
        return "unknown request " + op;
    });
}

int postAlone(const char* name) {
    if (notify::notify_post(name) != notify::NOTIFY_STATUS_OK) return 4;
    int token;
    if (notify::notify_register_check(name, &token) != notify::NOTIFY_STATUS_OK) return 4;
    uint64_t state = 0;
    if (notify::notify_set_state(token, 5) != notify::NOTIFY_STATUS_OK) return 4;
    if (notify::notify_get_state(token, &state) != notify::NOTIFY_STATUS_OK || state != 5) return 4;
    return notify::notify_post(name) == notify::NOTIFY_STATUS_OK ? 0 : 4;
}

int machJob(const char* service, bool once = false) {
    mach::mach_port_t port = mach::MACH_PORT_NULL;
    // As some daemons do: a look-up of its own name first (a connection to its own listener).
    mach::mach_port_t self = mach::MACH_PORT_NULL;
    if (once) (void)mach::bootstrap_look_up(mach::bootstrap_port, service, &self);
    if (mach::bootstrap_check_in(mach::bootstrap_port, service, &port) != mach::KERN_SUCCESS) {
        std::printf("cannot check in %s\n", service);
        return 3;
    }
    std::printf("checked in %s\n", service);
    std::fflush(stdout);
    for (;;) {
        alignas(8) uint8_t buffer[2048];
        auto* header = reinterpret_cast<mach::mach_msg_header_t*>(buffer);
        if (mach::mach_msg(header, mach::MACH_RCV_MSG, 0, sizeof buffer, port, 0, mach::MACH_PORT_NULL) !=
            mach::MACH_MSG_SUCCESS)
            return 4;
        std::printf("message %d\n", int(header->msgh_id));
        std::fflush(stdout);
        mach::mach_msg_destroy(header);
        if (once) return 0;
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
    if (mode == "notify" && argc == 3) return notifyJob(argv[2]);
    if (mode == "post-alone" && argc == 3) return postAlone(argv[2]);
    if (mode == "mach" && argc == 3) return machJob(argv[2]);
    if (mode == "mach-once" && argc == 3) return machJob(argv[2], true);
    if (mode == "mach-if" && argc == 4) return ::access(argv[3], F_OK) == 0 ? machJob(argv[2]) : 0;
    if (mode == "set-state" && argc == 4) {
        if (!notify::connectToSystemBroker()) return 3;
        return notify::broker()->setState(argv[2], std::strtoull(argv[3], nullptr, 0)) ? 0 : 4;
    }
    std::fprintf(stderr, "usage: helper echo SERVICE [--ignore-term] | notify SERVICE | post NAME | post-alone NAME | set-state NAME VALUE | mach SERVICE | mach-once SERVICE | mach-if SERVICE FILE\n");
    return 2;
}
