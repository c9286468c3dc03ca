// A caller of trailmand's administrative service for the two-device tests; one command per run.
//   trailmand_test_admin nop                                  prints "nop <echo>"
//   trailmand_test_admin status                               prints the status text, then "end"
//   trailmand_test_admin inject UUID TYPE IDENTIFIER TITLE    injects with no payload delay, "injected"
//   trailmand_test_admin find TEXT                            prints "found <uuid|->"
//   trailmand_test_admin terminate                            asks the daemon to end, "sent"
// A refused or lost connection prints "refused"; exit status 0 when the command was answered.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/qpc/Interface.h"
#include "trailmand/Server/TRKAdministrativeProtocol.h"

namespace {

using kestros::Error;
using trailmand::TRKResumableActivitiesAdministrativeProtocol;
using P = TRKResumableActivitiesAdministrativeProtocol;

std::mutex gOut;
void say(const std::string& line) {
    std::lock_guard l(gOut);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int usage() {
    std::fputs("usage: trailmand_test_admin nop | status | inject UUID TYPE IDENTIFIER TITLE | find TEXT | terminate\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    // Whatever ends first: the answer, or the connection.
    auto done = std::make_shared<std::promise<bool>>();
    auto once = std::make_shared<std::once_flag>();
    auto finish = [done, once](bool answered) { std::call_once(*once, [&] { done->set_value(answered); }); };

    auto connection = kestros::qpc::ObjectConnection::toService(trailmand::kTRKAdministrativeServiceName);
    connection->setRemoteObjectInterface(trailmand::TRKResumableActivitiesAdministrativeInterface());
    connection->setInvalidationHandler([finish] { finish(false); });
    connection->setInterruptionHandler([finish] { finish(false); });
    connection->resume();
    auto proxy = connection->remoteObjectProxyWithErrorHandler<P>([finish](const Error&) { finish(false); });

    if (command == "nop" && argc == 2) {
        proxy.call<&P::doNOP>(std::string("ping"), [finish](std::string echo, std::optional<Error>) {
            say("nop " + echo);
            finish(true);
        });
    } else if (command == "status" && argc == 2) {
        proxy.call<&P::doCopyStatusString>(std::optional<kestros::plist::Value>(), [finish](std::string text) {
            say(text);
            say("end");
            finish(true);
        });
    } else if (command == "inject" && argc == 6) {
        char* end = nullptr;
        unsigned long type = std::strtoul(argv[3], &end, 10);
        if (!end || *end) return usage();
        proxy.call<&P::doInjectBTLE>(std::optional<std::string>(argv[2]), uint32_t(type), std::optional<std::string>(argv[4]),
                                     std::optional<std::string>(argv[5]), std::optional<trailmand::Bytes>(),
                                     std::optional<trailmand::Bytes>(), 0.0);
        // Calls on one connection are served in order: the echo comes after the injection.
        proxy.call<&P::doNOP>(std::string("injected"), [finish](std::string, std::optional<Error>) {
            say("injected");
            finish(true);
        });
    } else if (command == "find" && argc == 3) {
        proxy.call<&P::doFindMatchingTrailmarkForString>(std::optional<std::string>(argv[2]),
                                                         [finish](std::optional<std::string> uuid) {
                                                             say("found " + uuid.value_or("-"));
                                                             finish(true);
                                                         });
    } else if (command == "terminate" && argc == 2) {
        // No answer: the daemon ends; the connection going away is the answer.
        proxy.call<&P::doTerminateServer>();
        say("sent");
    } else {
        return usage();
    }
    auto answered = done->get_future();
    if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        say("no answer");
        return 1;
    }
    const bool ok = answered.get();
    if (command == "terminate") return ok ? 1 : 0;
    if (!ok) say("refused");
    connection->invalidate();
    return ok ? 0 : 1;
}
