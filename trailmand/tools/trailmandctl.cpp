// trailmandctl: the administrative client of the activity hand-over daemon. Each command calls one
// operation of the daemon's administrative service and prints its answer; the daemon serves only
// callers with the administrative entitlement or running as root.
//
//   trailmandctl [--root DIR] [--timeout SECONDS] COMMAND [ARGUMENTS]
//
// Exit status: 0 answered, 1 the daemon refused or did not answer, 2 bad usage.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kestros/activity/PingResults.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/root/Root.h"
#include "trailmand/Server/TRKAdministrativeProtocol.h"
#include "trailmand/Server/TRKTextHelpers.h"

namespace {

using kestros::plist::Value;
using P = trailmand::TRKResumableActivitiesAdministrativeProtocol;

constexpr const char* kUsage =
    "usage: trailmandctl [--root DIR] [--timeout SECONDS] COMMAND [ARGUMENTS]\n"
    "commands:\n"
    "  nop TEXT                      the daemon answers TEXT back\n"
    "  set-option NAME VALUE         EnableDebugging (true/false) or LoggingLevel (a number)\n"
    "  find TEXT                     the UUID of the one item the text finds (\"best\": the best item)\n"
    "  advertised                    the UUID of the advertised item\n"
    "  uuids [TYPE]                  the advertisable items (of a kind; 0 or none: all)\n"
    "  enabled                       the items that may be advertised\n"
    "  debug-info                    the debugging dictionary\n"
    "  status                        the status text\n"
    "  dynamic                       the stored dynamic activities\n"
    "  inject UUID TYPE ACTIVITY-TYPE TITLE [PAYLOAD-HEX [DELAY]]\n"
    "                                a fake received activity (inject - ... removes the last one)\n"
    "  will-save UUID                asks the owning app to save the activity\n"
    "  broadcast-ping                pings for 10 seconds and prints the peers that answered\n"
    "  start-ping INTERVAL           pings every INTERVAL seconds until the end of input (each\n"
    "                                line read prints the peers so far), then prints them and stops\n"
    "  stop-ping                     stops a ping that another client started\n"
    "  peers [--clear]               the peers that answered the pings\n"
    "  terminate                     ends the daemon\n";

int usage(const std::string& problem = {}) {
    if (!problem.empty()) std::cerr << "trailmandctl: " << problem << "\n";
    std::cerr << kUsage;
    return 2;
}

std::optional<double> number(const std::string& text) {
    char* end = nullptr;
    double d = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<uint32_t> kind(const std::string& text) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || text[0] == '-' || v > 0xFFFFFFFFull) return std::nullopt;
    return uint32_t(v);
}

// An option's value as typed: a boolean, a number, else the text.
Value optionValue(const std::string& text) {
    if (text == "true" || text == "YES" || text == "yes") return Value(true);
    if (text == "false" || text == "NO" || text == "no") return Value(false);
    char* end = nullptr;
    long long i = std::strtoll(text.c_str(), &end, 10);
    if (!text.empty() && *end == '\0') return Value(int64_t(i));
    if (auto d = number(text)) return Value(*d);
    return Value(text);
}

void printPingResults(const std::optional<Value>& value) {
    auto results = value ? kestros::activity::KRPingResults::fromDictionary(*value) : nullptr;
    if (!results) {
        std::cout << "no ping results\n";
        return;
    }
    for (const auto& [device, result] : results->devices()) {
        std::cout << device << ": status " << result.status;
        if (result.error) std::cout << ", error " << result.error->domain() << " " << result.error->code();
        std::cout << "\n";
    }
    std::cout << "pings: " << results->pingCount() << ", average " << results->averagePingInterval() << " s\n";
}

void printUUID(const std::optional<std::string>& uuid) { std::cout << uuid.value_or("(none)") << "\n"; }

void printUUIDs(const std::vector<std::string>& uuids) {
    for (const auto& u : uuids) std::cout << u << "\n";
}

// What is wrong with the command's arguments; none when they are right.
std::optional<std::string> problemWith(const std::string& command, const std::vector<std::string>& rest) {
    const std::map<std::string, std::pair<size_t, size_t>> counts = {
        {"nop", {1, 1}},        {"set-option", {2, 2}},     {"find", {1, 1}},         {"advertised", {0, 0}},
        {"uuids", {0, 1}},      {"enabled", {0, 0}},        {"debug-info", {0, 0}},   {"status", {0, 0}},
        {"dynamic", {0, 0}},    {"inject", {1, 6}},         {"will-save", {1, 1}},    {"broadcast-ping", {0, 0}},
        {"start-ping", {1, 1}}, {"stop-ping", {0, 0}},      {"peers", {0, 1}},        {"terminate", {0, 0}},
    };
    auto c = counts.find(command);
    if (c == counts.end()) return "unknown command " + command;
    if (rest.size() < c->second.first || rest.size() > c->second.second) return "wrong number of arguments to " + command;
    if (command == "uuids" && !rest.empty() && !kind(rest[0])) return "the type is a number from 0 to 4294967295";
    if (command == "inject") {
        if (rest.size() > 1 && !kind(rest[1])) return "the type is a number from 0 to 4294967295";
        if (rest.size() > 4 && !trailmand::TRKDataFromHexString(rest[4])) return "the payload is hex text";
        if (rest.size() > 5) {
            auto d = number(rest[5]);
            if (!d || *d < 0) return "the delay is a number of seconds, 0 or more";
        }
    }
    if (command == "start-ping" && !number(rest[0])) return "the interval is a number of seconds";
    if (command == "peers" && !rest.empty() && rest[0] != "--clear") return "peers takes only --clear";
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    double timeout = 30;
    size_t i = 0;
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        if (args[i] == "--root" && i + 1 < args.size()) {
            kestros::root::setRoot(args[++i]);
        } else if (args[i] == "--timeout" && i + 1 < args.size()) {
            auto t = number(args[++i]);
            if (!t || *t <= 0) return usage("--timeout takes a positive number of seconds");
            timeout = *t;
        } else if (args[i] == "--help") {
            std::cout << kUsage;
            return 0;
        } else {
            return usage("unknown option " + args[i]);
        }
    }
    if (i >= args.size()) return usage();
    const std::string command = args[i++];
    const std::vector<std::string> rest(args.begin() + long(i), args.end());
    // Checked before connecting, so that a wrong command costs the daemon nothing.
    if (auto problem = problemWith(command, rest)) return usage(*problem);
    auto need = [&](size_t least, size_t most) { return rest.size() >= least && rest.size() <= most; };

    auto connection = kestros::qpc::ObjectConnection::toService(trailmand::kTRKAdministrativeServiceName);
    connection->setRemoteObjectInterface(trailmand::TRKResumableActivitiesAdministrativeInterface());
    std::promise<int> done;
    std::once_flag once;
    auto finish = [&](int status) { std::call_once(once, [&] { done.set_value(status); }); };
    // Set once the daemon answered: from then on its going away ends a terminate as asked.
    std::atomic<bool> accepted{false};
    const bool terminating = command == "terminate";
    // For a command that keeps the connection: set once the daemon has taken the call (true) or
    // the connection is gone (false).
    std::promise<bool> taken;
    std::once_flag takenOnce;
    auto setTaken = [&](bool ok) { std::call_once(takenOnce, [&] { taken.set_value(ok); }); };
    connection->setInvalidationHandler([&] {
        setTaken(false);
        if (terminating && accepted.load()) return finish(0);
        std::cerr << "trailmandctl: the daemon refused the connection or went away\n";
        finish(1);
    });
    connection->setInterruptionHandler([&] {
        if (terminating && accepted.load()) finish(0);
    });
    connection->resume();
    auto proxy = connection->remoteObjectProxyWithErrorHandler<P>([&](const kestros::Error& e) {
        std::cerr << "trailmandctl: " << e.description() << "\n";
        setTaken(false);
        finish(1);
    });
    // One-way calls are followed by a no-op whose answer says the call went through.
    auto thenAnswered = [&] {
        proxy.call<&P::doNOP>(std::string(), [&](std::string, std::optional<kestros::Error>) { finish(0); });
    };

    if (command == "nop" && need(1, 1)) {
        proxy.call<&P::doNOP>(rest[0], [&](std::string s, std::optional<kestros::Error>) {
            std::cout << s << "\n";
            finish(0);
        });
    } else if (command == "set-option" && need(2, 2)) {
        proxy.call<&P::doSetDebugOption>(rest[0], optionValue(rest[1]));
        thenAnswered();
    } else if (command == "find" && need(1, 1)) {
        proxy.call<&P::doFindMatchingTrailmarkForString>(std::optional<std::string>(rest[0]),
                                                         [&](std::optional<std::string> u) {
                                                             printUUID(u);
                                                             finish(0);
                                                         });
    } else if (command == "advertised" && need(0, 0)) {
        proxy.call<&P::doCopyAdvertisedUUID>([&](std::optional<std::string> u) {
            printUUID(u);
            finish(0);
        });
    } else if (command == "uuids" && need(0, 1)) {
        auto type = rest.empty() ? std::optional<uint32_t>(0) : kind(rest[0]);
        proxy.call<&P::doCopyAllUUIDsOfType>(*type, [&](std::vector<std::string> v) {
            printUUIDs(v);
            finish(0);
        });
    } else if (command == "enabled" && need(0, 0)) {
        proxy.call<&P::doCopyEnabledUUIDs>([&](std::vector<std::string> v) {
            printUUIDs(v);
            finish(0);
        });
    } else if (command == "debug-info" && need(0, 0)) {
        proxy.call<&P::doCopyDebuggingInfo>(std::optional<Value>(), [&](Value v) {
            std::cout << v.description() << "\n";
            finish(0);
        });
    } else if (command == "status" && need(0, 0)) {
        proxy.call<&P::doCopyStatusString>(std::optional<Value>(), [&](std::string s) {
            std::cout << s;
            finish(0);
        });
    } else if (command == "dynamic" && need(0, 0)) {
        proxy.call<&P::doCopyDynamicUserActivitiesString>(std::optional<Value>(), [&](std::string s) {
            std::cout << s << "\n";
            finish(0);
        });
    } else if (command == "inject" && need(1, 6)) {
        auto text = [&](size_t k) { return k < rest.size() && rest[k] != "-" ? std::optional<std::string>(rest[k]) : std::nullopt; };
        auto type = rest.size() > 1 ? kind(rest[1]) : std::optional<uint32_t>(1);
        std::optional<trailmand::Bytes> payload;
        if (rest.size() > 4) payload = trailmand::TRKDataFromHexString(rest[4]);
        const double delay = rest.size() > 5 ? number(rest[5]).value_or(0) : 0;
        proxy.call<&P::doInjectBTLE>(text(0), *type, text(2), text(3), payload, std::optional<trailmand::Bytes>(), delay);
        thenAnswered();
    } else if (command == "will-save" && need(1, 1)) {
        proxy.call<&P::doWillSaveDelegate>(rest[0], [&](std::optional<kestros::Error> e) {
            if (e) std::cout << "error " << e->domain() << " " << e->code() << "\n";
            else std::cout << "saved\n";
            finish(e ? 1 : 0);
        });
    } else if (command == "broadcast-ping" && need(0, 0)) {
        timeout = std::max(timeout, 20.0);
        proxy.call<&P::doBroadcastPing>([&](std::optional<Value> v) {
            printPingResults(v);
            finish(0);
        });
    } else if (command == "start-ping" && need(1, 1)) {
        // The daemon stops pinging when this connection goes, so the tool stays until told to stop.
        proxy.call<&P::startAdvertisingPingWithTimeInterval>(number(rest[0]).value_or(0));
        proxy.call<&P::doNOP>(std::string(), [&](std::string, std::optional<kestros::Error>) { setTaken(true); });
        auto started = taken.get_future();
        if (started.wait_for(std::chrono::duration<double>(timeout)) != std::future_status::ready) {
            std::cerr << "trailmandctl: no answer from the daemon within " << timeout << " seconds\n";
            std::_Exit(1);
        }
        if (!started.get()) std::_Exit(done.get_future().get());
        std::cout << "pinging until the end of input" << std::endl;
        // Asked over this connection: another client's connection ending would stop the ping.
        for (std::string line; std::getline(std::cin, line);) {
            std::promise<void> shown;
            proxy.call<&P::getCurrentPeersAndClear>(false, [&](std::optional<Value> v) {
                printPingResults(v);
                std::cout.flush();
                shown.set_value();
            });
            if (shown.get_future().wait_for(std::chrono::duration<double>(timeout)) != std::future_status::ready) {
                std::cerr << "trailmandctl: no answer from the daemon within " << timeout << " seconds\n";
                std::_Exit(1);
            }
        }
        proxy.call<&P::getCurrentPeersAndClear>(false, [&](std::optional<Value> v) {
            printPingResults(v);
            proxy.call<&P::stopAdvertisingPing>();
            thenAnswered();
        });
    } else if (command == "stop-ping" && need(0, 0)) {
        proxy.call<&P::stopAdvertisingPing>();
        thenAnswered();
    } else if (command == "peers" && need(0, 1)) {
        proxy.call<&P::getCurrentPeersAndClear>(!rest.empty(), [&](std::optional<Value> v) {
            printPingResults(v);
            finish(0);
        });
    } else if (command == "terminate" && need(0, 0)) {
        // The daemon ends at once: once it has answered, its going away is the answer.
        proxy.call<&P::doNOP>(std::string(), [&](std::string, std::optional<kestros::Error>) {
            accepted.store(true);
            auto ending = connection->remoteObjectProxyWithErrorHandler<P>([&](const kestros::Error&) { finish(0); });
            ending.call<&P::doTerminateServer>();
            ending.call<&P::doNOP>(std::string(), [&](std::string, std::optional<kestros::Error>) {
                std::cerr << "trailmandctl: the daemon is still running\n";
                finish(1);
            });
        });
    } else {
        std::_Exit(usage("unknown command " + command));
    }

    auto answer = done.get_future();
    if (answer.wait_for(std::chrono::duration<double>(timeout)) != std::future_status::ready) {
        std::cerr << "trailmandctl: no answer from the daemon within " << timeout << " seconds\n";
        std::_Exit(1);
    }
    const int status = answer.get();
    std::cout.flush();
    // The handlers above refer to this frame: leave without unwinding under them.
    std::_Exit(status);
}
