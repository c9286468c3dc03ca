// kestros-phonemaps: the paired phone's maps service as the watch app reaches it, on
// "com.quillon.peltomaps.qpc.Maps". It records each app that registers as a state-snapshot
// provider, then asks that app for its snapshot over the same connection, and answers the app's
// other calls: a dismissed safety warning at once, a directions preview with no error and the
// safety-warning type of --safety-warning N (default -1: none).
//
// Records go to <root>/tmp/kestros-phonemaps/record.log, one line each ("registered pid N",
// "snapshot pid N: B bytes", "snapshot error pid N: TEXT", "preview transportType T",
// "dismissed safety warning"), and the last snapshot to <root>/tmp/kestros-phonemaps/snapshot.txt.
// Options: --root DIR; --no-fetch (record registrations only).

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "PeltoMaps/Root/PeltoMapsQPCInterface.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Interface.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"

namespace {

using namespace kestros;
using peltomaps::PLMGadrelQPC;
using peltomaps::PLMPeltoMapsQPCInterface;

// A snapshot is a diagnostic text; anything far beyond is not kept.
constexpr size_t kMaxSnapshotBytes = 1024 * 1024;

std::filesystem::path recordDir() { return root::path("/tmp/kestros-phonemaps"); }

void record(const std::string& line) {
    static std::mutex m;
    std::lock_guard l(m);
    std::error_code ec;
    std::filesystem::create_directories(recordDir(), ec);
    std::ofstream(recordDir() / "record.log", std::ios::app) << line << "\n";
    KESTROS_LOG(log::kNotice, "kestros-phonemaps: {}", line);
}

struct Options {
    bool fetch = true;
    int64_t safetyWarning = -1;
};

class PhoneMapsService : public PLMPeltoMapsQPCInterface {
public:
    PhoneMapsService(Options options, std::weak_ptr<qpc::ObjectConnection> connection)
        : options_(options), connection_(std::move(connection)) {}

    void registerStateSnapshotProvider() override {
        auto c = connection_.lock();
        if (!c) return;
        const int pid = c->processIdentifier();
        record("registered pid " + std::to_string(pid));
        if (!options_.fetch) return;
        c->remoteObjectProxyWithErrorHandler<PLMGadrelQPC>([pid](const Error& e) {
             record("snapshot error pid " + std::to_string(pid) + ": " + e.localizedDescription());
         }).call<&PLMGadrelQPC::debugFetchStateSnapshot>([pid](std::string snapshot, std::string error) {
            if (!error.empty()) {
                record("snapshot error pid " + std::to_string(pid) + ": " + error.substr(0, 512));
                return;
            }
            const size_t kept = std::min(snapshot.size(), kMaxSnapshotBytes);
            std::error_code ec;
            std::filesystem::create_directories(recordDir(), ec);
            std::ofstream(recordDir() / "snapshot.txt", std::ios::trunc | std::ios::binary)
                .write(snapshot.data(), std::streamsize(kept));
            record("snapshot pid " + std::to_string(pid) + ": " + std::to_string(snapshot.size()) + " bytes");
        });
    }
    void dismissNavigationSafetyWarningWithCompletionHandler(std::function<void()> completion) override {
        record("dismissed safety warning");
        if (completion) completion();
    }
    void previewNavigationWithRequest(plist::Value request,
                                      std::function<void(std::string error, int64_t safetyWarningType)> reply) override {
        const auto* type = request.isDictionary() ? request.get("transportType") : nullptr;
        record("preview transportType " + std::string(type && type->isNumber() ? std::to_string(type->asInt64()) : "?"));
        if (reply) reply("", options_.safetyWarning);
    }

private:
    Options options_;
    std::weak_ptr<qpc::ObjectConnection> connection_;
};

class Delegate : public qpc::ListenerDelegate {
public:
    explicit Delegate(Options options) : options_(options) {}
    bool shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& connection) override {
        connection->setExportedInterface(peltomaps::PLMPeltoMapsQPCInterfaceDescription());
        connection->setExportedObject<PLMPeltoMapsQPCInterface>(std::make_shared<PhoneMapsService>(options_, connection));
        connection->setRemoteObjectInterface(peltomaps::PLMGadrelQPCDescription());
        connection->resume();
        return true;
    }

private:
    Options options_;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) root::setRoot(argv[++i]);
        else if (a == "--no-fetch") options.fetch = false;
        else if (a == "--safety-warning" && i + 1 < argc) options.safetyWarning = std::strtoll(argv[++i], nullptr, 10);
    }
    log::openlog("kestros-phonemaps", log::kLogPid, log::kLogUser);
    auto listener = qpc::ObjectListener::forService(peltomaps::kPeltoMapsQPCServiceName);
    if (!listener) {
        KESTROS_LOG(log::kErr, "kestros-phonemaps: cannot serve {}", peltomaps::kPeltoMapsQPCServiceName);
        return 1;
    }
    auto delegate = std::make_shared<Delegate>(options);
    listener->setDelegate(delegate);
    listener->resume();
    KESTROS_LOG(log::kNotice, "kestros-phonemaps: serving {}", peltomaps::kPeltoMapsQPCServiceName);

    static std::atomic<bool> stop{false};
    std::vector<std::shared_ptr<dispatch::SignalSource>> sources;
    for (int signo : {SIGTERM, SIGINT}) {
        auto s = dispatch::SignalSource::create(signo, dispatch::Queue::main());
        s->setHandler([] {
            stop = true;
            runloop::RunLoop::main()->stop();
        });
        s->resume();
        sources.push_back(s);
    }
    auto loop = runloop::RunLoop::main();
    while (!stop) loop->runInMode(runloop::kDefaultMode, runloop::kForever, true);
    listener->invalidate();
    std::_Exit(0);
}
