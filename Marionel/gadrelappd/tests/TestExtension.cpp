// A native wrist-app extension for process tests, started by the daemon's extension host: connects
// back to its host, prints what the daemon tells it ("extension: <what>") and answers data from a
// client by sending the bytes back reversed to that client. Data that begins with "!" is a
// command to call its host instead:
//   !reply          sends "ping" to the client asking for an answer; prints "reply <hex>"
//   !note-ui        begins and then ends creating notification UI
//   !fetch          asks for a notification; prints "fetched error <domain> <code>"
//   !unknown        reports the unknown interface controller "DetailController"
// Its app is the one its bundle names.
//   <bundle>/<executable>   (no arguments)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Marionel/gadrelappd/MRNExtensionProcessProtocols.h"
#include "kestros/bundle/ExtensionHost.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Interface.h"

namespace {

using kestros::plist::Bytes;
using kestros::plist::Value;
namespace q = kestros::qpc;
using marionel::MRNExtensionHostProcessProtocol;

std::mutex gOut;
void say(const std::string& line) {
    std::lock_guard l(gOut);
    std::printf("extension %d: %s\n", int(::getpid()), line.c_str());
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

// The app this extension belongs to, as its own bundle says.
std::string appIdentifier() {
    std::error_code ec;
    const auto bundle = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    auto info = kestros::plist::readFile(bundle / "Info.plist");
    if (!info.ok()) return {};
    auto ext = info->getDictionary("NSExtension");
    auto attrs = ext ? ext->getDictionary("NSExtensionAttributes") : std::nullopt;
    return attrs ? attrs->getString("VNKAppBundleIdentifier").value_or("") : std::string();
}

struct Extension : marionel::MRNExtensionProcessProtocol {
    std::string app;
    std::weak_ptr<q::ObjectConnection> connection;

    q::Proxy<MRNExtensionHostProcessProtocol> host() {
        return connection.lock()->remoteObjectProxy<MRNExtensionHostProcessProtocol>();
    }
    void receiveData(Bytes data, std::string from) override {
        say("received " + hex(data) + " from " + from);
        if (!data.empty() && data[0] == '!') return command(std::string(data.begin(), data.end()), from);
        std::reverse(data.begin(), data.end());
        host().call<&MRNExtensionHostProcessProtocol::sendData>(data, app, std::vector<std::string>{from});
    }
    void receiveProtoData(Bytes, std::string) override { say("proto"); }
    void applicationDidTerminate(std::string c) override { say("terminated " + c); }
    void applicationContentsDidReset(std::string c) override { say("reset " + c); }
    void applicationDidFinishConnecting(std::string c) override { say("connected " + c); }
    void applicationDidBecomeActive(std::string c) override { say("active " + c); }
    void applicationWillResignActive(std::string c) override { say("resign " + c); }
    void applicationIsStillActive() override { say("still active"); }
    void applicationDidReceiveRemoteNotification(Value, std::string c) override { say("remote notification " + c); }
    void applicationDidReceiveLocalNotification(Value, std::string c) override { say("local notification " + c); }
    void dataInterfaceDidBecomeActive(std::string c) override { say("data active " + c); }
    void dataInterfaceWillResignActive(std::string c) override { say("data resign " + c); }
    void preferredContentSizeCategory(std::string category) override { say("size " + category); }
    void layoutDirection(int64_t d) override { say("direction " + std::to_string(d)); }
    void receiveNativeComplicationRequest(Value request, std::function<void(Value)> completion) override {
        const std::string kind = request.getString("3c").value_or("?");
        say("complication " + kind);
        if (completion) completion(Value::dictionary({{"answered", Value(kind)}}));
    }
    void command(const std::string& what, const std::string& from) {
        using H = MRNExtensionHostProcessProtocol;
        if (what == "!reply") {
            host().call<&H::sendDataReply>(Bytes{'p', 'i', 'n', 'g'}, app, std::vector<std::string>{from},
                                           std::function<void(Bytes)>([](Bytes answer) { say("reply " + hex(answer)); }));
        } else if (what == "!note-ui") {
            host().call<&H::extensionDidBeginNotificationUICreation>(app);
            host().call<&H::extensionDidEndNotificationUICreation>(app);
        } else if (what == "!fetch") {
            host().call<&H::fetchNotificationForNotificationID>(
                std::string("N-42"), std::function<void(Value, Value, Value)>([](Value a, Value b, Value error) {
                    say("fetched " + std::string(a.isNull() && b.isNull() ? "nothing" : "something") + " error " +
                        error.getString("domain").value_or("-") + " " + std::to_string(error.getInt("code").value_or(-1)));
                }));
        } else if (what == "!unknown") {
            host().call<&H::extensionWithIdentifierGotUnknownInterfaceController>(app, Value("DetailController"));
        } else {
            say("unknown command " + what);
            return;
        }
        say("called " + what);
    }
    void extensionDidBeginUsingWithLaunchEnv(Value, Value) override { say("began for " + app); }
    void extensionWillEndUsing() override { say("will end"); }
};

}  // namespace

int main() {
    auto c = kestros::bundle::connectionToExtensionHost();
    if (!c) {
        std::fprintf(stderr, "not started by an extension host\n");
        return 2;
    }
    auto extension = std::make_shared<Extension>();
    extension->app = appIdentifier();
    extension->connection = c;
    c->setExportedInterface(marionel::MRNExtensionProcessProtocolInterface());
    c->setExportedObject<marionel::MRNExtensionProcessProtocol>(extension);
    c->setRemoteObjectInterface(marionel::MRNExtensionHostProcessProtocolInterface());
    // Without its host it has nothing to do.
    c->setInvalidationHandler([] {
        say("host gone");
        std::_Exit(0);
    });
    c->setInterruptionHandler([] {
        say("host gone");
        std::_Exit(0);
    });
    c->resume();
    // A first message makes the connection; asking for timing data asks nothing of the daemon.
    c->remoteObjectProxy<MRNExtensionHostProcessProtocol>().call<&MRNExtensionHostProcessProtocol::requestTimingData>(
        Value::dictionary({}), Value::dictionary({}));
    say("up for " + extension->app);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
