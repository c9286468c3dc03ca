// kestros-fakeapp: a stand-in application process. It records its launch in
// <root>/tmp/kestros-fakeapp/<bundle identifier>.log and then waits for signals:
//   SIGUSR1  crash (abort)
//   SIGUSR2  exit with status 0
//   SIGTERM  exit with status 0 after noting it
// Options: --exit-after-ms N [--status S]   exit by itself after N ms with status S
//          --crash-after-ms N               crash by itself after N ms
//          --crash-during-launch            crash before it says it finished launching (also while
//                                           <root>/tmp/kestros-fakeapp/<bundle>.launch-crash exists)
//          --qpc-call SERVICE SELECTOR TEXT call an object-interface method with one text
//                                           argument on a named service and stay connected
//          --qpc-send SERVICE K=V;K=V          send a dictionary message (integer values as numbers)
//                                           on a named service and stay connected; repeatable,
//                                           one connection per service, sent in order; messages
//                                           that come back are noted ("received <message>"; a
//                                           workspace's actions add their types)
//          --answer-buttons STATUS          answer each "handleButtons" message on those
//                                           connections with handledButtonEventWithStatus STATUS
//          --answer-actions CODE            reply to each "actions" message that wants a reply:
//                                           {} for CODE 0, else {"error": CODE, "errorDescription"}
// More options may stand one per line in <root>/tmp/kestros-fakeapp/<bundle identifier>.args,
// for an application the shell launches without arguments.
// It says it finished launching by writing to the descriptor KESTROS_LAUNCH_READY_FD names.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestros/qpc/Api.h"

namespace {

// The signal may be taken on any of the process's threads (the queues' own among them), so the
// flag is a lock-free atomic rather than a volatile one, which only orders a handler with the
// thread it interrupted.
std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void onSignal(int sig) {
    const int saved = errno;
    gSignal.store(sig, std::memory_order_relaxed);
    errno = saved;
}

std::filesystem::path logPath() {
    const char* root = std::getenv("KESTROS_ROOT");
    const char* bundle = std::getenv("KESTROS_BUNDLE_IDENTIFIER");
    std::filesystem::path dir = std::filesystem::path(root ? root : ".") / "tmp" / "kestros-fakeapp";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir / (std::string(bundle && *bundle ? bundle : "unknown") + ".log");
}

void note(const std::string& line) {
    std::ofstream out(logPath(), std::ios::app);
    out << line << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    long exitAfter = -1, crashAfter = -1;
    bool crashDuringLaunch = false;
    std::string qpcService, qpcSelector, qpcArgument;
    std::vector<std::pair<std::string, std::string>> sends;
    int status = 0;
    std::string args;
    std::vector<std::string> options(argv + 1, argv + argc);
    {
        std::ifstream extra(logPath().replace_extension(".args"));
        for (std::string line; std::getline(extra, line);)
            if (!line.empty()) options.push_back(line);
    }
    long answerButtons = -1;
    long answerActions = -1;
    const int count = int(options.size());
    for (int i = 0; i < count; ++i) {
        const std::string& a = options[i];
        args += " " + a;
        if (a == "--exit-after-ms" && i + 1 < count) exitAfter = std::atol(options[++i].c_str());
        else if (a == "--crash-after-ms" && i + 1 < count) crashAfter = std::atol(options[++i].c_str());
        else if (a == "--status" && i + 1 < count) status = std::atoi(options[++i].c_str());
        else if (a == "--answer-buttons" && i + 1 < count) answerButtons = std::atol(options[++i].c_str());
        else if (a == "--answer-actions" && i + 1 < count) answerActions = std::atol(options[++i].c_str());
        else if (a == "--crash-during-launch") crashDuringLaunch = true;
        else if (a == "--qpc-send" && i + 2 < count) {
            std::string service = options[++i];
            sends.emplace_back(service, options[++i]);
        } else if (a == "--qpc-call" && i + 3 < count) {
            qpcService = options[++i];
            qpcSelector = options[++i];
            qpcArgument = options[++i];
        }
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);
    sigaction(SIGUSR2, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    note("launched " + std::to_string(getpid()) + args);
    if (const char* marker = std::getenv("FAKEAPP_MARKER")) note(std::string("marker ") + marker);
    std::error_code ec;
    if (crashDuringLaunch || std::filesystem::exists(logPath().replace_extension(".launch-crash"), ec)) {
        note("crashing during launch");
        ::signal(SIGABRT, SIG_DFL);
        std::abort();
    }
    if (const char* fd = std::getenv("KESTROS_LAUNCH_READY_FD")) {
        int ready = std::atoi(fd);
        char r = 'R';
        if (::write(ready, &r, 1) != 1) note("cannot report launch");
        ::close(ready);
    }

    // A client of one of the shell's services, as another program is.
    kestros::qpc::qpc_connection_t connection;
    if (!qpcService.empty()) {
        using namespace kestros::qpc;
        connection = qpc_connection_create(qpcService.c_str(), nullptr);
        qpc_connection_set_event_handler(connection, [](qpc_object_t event) {
            if (qpc_get_type(event) == QPC_TYPE_ERROR) note("service connection ended");
        });
        qpc_connection_resume(connection);
        auto call = qpc_dictionary_create();
        qpc_dictionary_set_string(call, "selector", qpcSelector.c_str());
        auto args = qpc_array_create();
        qpc_array_append_value(args, qpc_string_create(qpcArgument.c_str()));
        qpc_dictionary_set_value(call, "arguments", args);
        qpc_dictionary_set_bool(call, "wantsReply", false);
        qpc_connection_send_message(connection, call);
        note("called " + qpcSelector);
    }

    std::map<std::string, kestros::qpc::qpc_connection_t> sendConnections;
    for (auto& [service, pairs] : sends) {
        using namespace kestros::qpc;
        auto& c = sendConnections[service];
        if (!c) {
            c = qpc_connection_create(service.c_str(), nullptr);
            std::weak_ptr<Object> weak = c;
            qpc_connection_set_event_handler(c, [weak, answerButtons, answerActions](qpc_object_t event) {
                if (qpc_get_type(event) == QPC_TYPE_ERROR) note("service connection ended");
                if (qpc_get_type(event) != QPC_TYPE_DICTIONARY) return;
                const char* message = qpc_dictionary_get_string(event, "message");
                if (!message) return;
                std::string line = std::string("received ") + message;
                if (auto v = qpc_dictionary_get_value(event, "buttons")) line += " " + std::to_string(qpc_uint64_get_value(v));
                if (auto v = qpc_dictionary_get_value(event, "event")) line += " " + std::to_string(qpc_uint64_get_value(v));
                // The workspace's actions, by type (and the notification's "alert" text when it has one).
                if (auto list = qpc_dictionary_get_value_of_type(event, "actions", QPC_TYPE_ARRAY))
                    for (size_t i = 0; i < qpc_array_get_count(list); ++i) {
                        auto a = qpc_array_get_value(list, i);
                        const char* type = qpc_get_type(a) == QPC_TYPE_DICTIONARY ? qpc_dictionary_get_string(a, "type") : nullptr;
                        line += std::string(" ") + (type ? type : "?");
                        auto info = qpc_get_type(a) == QPC_TYPE_DICTIONARY ? qpc_dictionary_get_value(a, "info") : nullptr;
                        if (info && qpc_get_type(info) == QPC_TYPE_DICTIONARY)
                            if (const char* alert = qpc_dictionary_get_string(info, "alert")) line += std::string("(") + alert + ")";
                    }
                note(line);
                if (answerActions >= 0 && std::string(message) == "actions")
                    if (auto reply = qpc_dictionary_create_reply(event)) {
                        if (answerActions != 0) {
                            qpc_dictionary_set_int64(reply, "error", answerActions);
                            qpc_dictionary_set_string(reply, "errorDescription", "the fake app refuses");
                        }
                        if (auto connection = weak.lock()) qpc_connection_send_message(connection, reply);
                        note("answered actions " + std::to_string(answerActions));
                    }
                auto connection = weak.lock();
                if (answerButtons < 0 || !connection || std::string(message) != "handleButtons") return;
                auto answer = qpc_dictionary_create();
                qpc_dictionary_set_string(answer, "request", "handledButtonEventWithStatus");
                qpc_dictionary_set_int64(answer, "status", answerButtons);
                qpc_connection_send_message(connection, answer);
            });
            qpc_connection_resume(c);
        }
        auto m = qpc_dictionary_create();
        size_t at = 0;
        while (at <= pairs.size()) {
            size_t end = pairs.find(';', at);
            std::string pair = pairs.substr(at, end == std::string::npos ? std::string::npos : end - at);
            size_t eq = pair.find('=');
            if (eq != std::string::npos) {
                std::string key = pair.substr(0, eq), value = pair.substr(eq + 1);
                bool number = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
                if (number) qpc_dictionary_set_int64(m, key.c_str(), std::atoll(value.c_str()));
                else qpc_dictionary_set_string(m, key.c_str(), value.c_str());
            }
            if (end == std::string::npos) break;
            at = end + 1;
        }
        qpc_connection_send_message(c, m);
        note("sent to " + service);
    }

    auto start = std::chrono::steady_clock::now();
    for (;;) {
        const int sig = gSignal.load(std::memory_order_relaxed);
        if (sig == SIGUSR1) {
            note("crashing");
            ::signal(SIGABRT, SIG_DFL);
            std::abort();
        }
        if (sig == SIGUSR2 || sig == SIGTERM) {
            note(sig == SIGTERM ? "terminated" : "exiting");
            return 0;
        }
        long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (exitAfter >= 0 && elapsed >= exitAfter) {
            note("exiting " + std::to_string(status));
            return status;
        }
        if (crashAfter >= 0 && elapsed >= crashAfter) {
            note("crashing");
            ::signal(SIGABRT, SIG_DFL);
            std::abort();
        }
        // A real application's run loop: idle until a signal or the next check.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
