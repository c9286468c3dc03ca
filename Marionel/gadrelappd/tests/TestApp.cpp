// A wrist app for process tests: connects to the companion daemon, names itself as its arguments
// say, prints what the daemon delivers ("received <hex>") and sends its phone side the bytes of
// its third argument (hex) once it has been asked who it is. SIGUSR1 closes its connection and
// leaves the process running. Lines on its standard input are operations toward the daemon:
//   active | resign                 the app became active, will resign active
//   complication <kind>             a complication request of that kind; prints its answer
//   say <text>                      sends the text's bytes to its companion
//   gadrelappd_test_app <server identifier> <client identifier> [<hex>]
#include <signal.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Marionel/gadrelappd/MRNGadrelAppServerProtocols.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"

namespace {

using kestros::plist::Bytes;
namespace q = kestros::qpc;

std::mutex gOut;
void say(const std::string& line) {
    std::lock_guard l(gOut);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

Bytes unhex(const std::string& s) {
    Bytes out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

struct App : marionel::MRNGadrelApplicationProtocol {
    std::string server, client;
    Bytes toCompanion;
    std::weak_ptr<q::ObjectConnection> connection;
    void extensionDidTerminate() override { say("extensionDidTerminate"); }
    void companionDaemonDidRestart() override { say("companionDaemonDidRestart"); }
    void extensionGotUnknownControllerID(std::string c) override { say("unknownController " + c); }
    void receiveDataReply(Bytes d, std::function<void(Bytes)> reply) override {
        say("received " + hex(d));
        reply(d);
    }
    void receiveData(Bytes d) override { say("received " + hex(d)); }
    void fetchConnectionIdentifierWithReply(std::function<void(std::string, std::string)> reply) override {
        reply(server, client);
        say("named " + server + ":" + client);
        auto c = connection.lock();
        if (c && !toCompanion.empty())
            c->remoteObjectProxy<marionel::MRNGadrelAppServerProtocol>()
                .call<&marionel::MRNGadrelAppServerProtocol::sendDataToCompanion>(toCompanion, server, client);
    }
    void setExtensionDidTerminateOnInvalidConnection(bool t) override { say(std::string("terminateOnInvalid ") + (t ? "1" : "0")); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    sigset_t closing;
    sigemptyset(&closing);
    sigaddset(&closing, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &closing, nullptr);  // every thread made from here on, too
    auto app = std::make_shared<App>();
    app->server = argv[1];
    app->client = argv[2];
    if (argc > 3) app->toCompanion = unhex(argv[3]);
    auto c = q::ObjectConnection::toService("com.quillon.gadrelappd");
    app->connection = c;
    c->setExportedInterface(marionel::MRNGadrelApplicationProtocolInterface());
    c->setExportedObject<marionel::MRNGadrelApplicationProtocol>(app);
    c->setRemoteObjectInterface(marionel::MRNGadrelAppServerProtocolInterface());
    // The daemon closing this app's connection reaches a client of a named service as an
    // interruption.
    c->setInvalidationHandler([] { say("closed: invalidated"); });
    c->setInterruptionHandler([] { say("closed: interrupted"); });
    c->resume();
    // The daemon speaks first; a ping makes the connection.
    c->remoteObjectProxy<marionel::MRNGadrelAppServerProtocol>().call<&marionel::MRNGadrelAppServerProtocol::ping>();
    say("connected");
    std::thread([c, app] {
        using P = marionel::MRNGadrelAppServerProtocol;
        char line[512];
        while (std::fgets(line, sizeof line, stdin)) {
            std::string command(line);
            while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
            const auto space = command.find(' ');
            const std::string verb = command.substr(0, space);
            const std::string rest = space == std::string::npos ? std::string() : command.substr(space + 1);
            auto proxy = c->remoteObjectProxy<P>();
            if (verb == "active") {
                proxy.call<&P::appDidBecomeActive>(app->server, app->client);
            } else if (verb == "resign") {
                proxy.call<&P::appWillResignActive>(app->server, app->client);
            } else if (verb == "complication") {
                proxy.call<&P::sendNativeComplicationRequest>(
                    kestros::plist::Value::dictionary({{"3c", kestros::plist::Value(rest)}}), app->server, app->client,
                    std::function<void(kestros::plist::Value)>([](kestros::plist::Value answer) {
                        say("complication answered " + answer.getString("answered").value_or("?"));
                    }));
            } else if (verb == "say") {
                proxy.call<&P::sendDataToCompanion>(Bytes(rest.begin(), rest.end()), app->server, app->client);
            } else {
                say("unknown command " + command);
                continue;
            }
            say("sent " + command);
        }
    }).detach();
    for (;;) {
        int signo = 0;
        if (sigwait(&closing, &signo) == 0 && signo == SIGUSR1) {
            c->invalidate();
            say("closed its connection");
        }
    }  // the test ends it
}
