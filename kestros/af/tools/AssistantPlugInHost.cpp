// The assistant plug-in host: serves AFProviderService to the assistant daemon and runs the
// ".assistantBundle" plug-ins of the platform's plug-in folder. Each message names the bundle by
// path and the plug-in class; the host loads the bundle once, makes an instance of the class and
// hands it the message. Only bundles in the plug-in folder are ever loaded, and only for a
// client that holds the host's entitlement.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "kestros/af/AFAssistantPlugIn.h"
#include "kestros/af/AFProviderService.h"
#include "kestros/af/AFServiceValues.h"
#include "kestros/base/ClassRegistry.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Interface.h"
#include "kestros/runloop/RunLoop.h"

namespace {

namespace af = kestros::af;
namespace fs = std::filesystem;
namespace q = kestros::qpc;
using kestros::Error;
using kestros::plist::Value;

constexpr const char* kPlugInHostErrorDomain = "com.quillon.assistant.plugin-host";

// The bundle at path, loaded, when it is one of the plug-in folder's.
kestros::Result<kestros::bundle::BundlePtr> plugInBundle(const std::string& path) {
    const fs::path p = fs::path(path).lexically_normal();
    if (p.extension() != ".assistantBundle" || p.parent_path() != af::AFAssistantPlugInsDirectory().lexically_normal())
        return Error(kPlugInHostErrorDomain, 1, "not a bundle of the plug-in folder: " + path);
    auto bundle = kestros::bundle::Bundle::open(p);
    if (!bundle) return bundle.error();
    if (!(*bundle)->isLoaded())
        if (auto loaded = (*bundle)->load(); !loaded) return loaded.error();
    return *bundle;
}

template <class T>
std::shared_ptr<T> plugInObject(const std::string& path, const std::string& className, Error* error) {
    auto bundle = plugInBundle(path);
    if (!bundle) {
        *error = bundle.error();
        return nullptr;
    }
    auto object = kestros::ClassRegistry::shared().create<T>(className);
    if (!object) *error = Error(kPlugInHostErrorDomain, 2, "no plug-in class " + className + " in " + path);
    return object;
}

// One daemon connection.
class ProviderService : public af::AFProviderService {
public:
    explicit ProviderService(std::weak_ptr<q::ObjectConnection> connection) : connection_(std::move(connection)) {}

    void doCommandForServicePath(std::string path, std::string className, Value command,
                                 std::function<void(Value, Value, Value)> reply) override {
        Error error(kPlugInHostErrorDomain, 0, "");
        auto handler = plugInObject<af::AFAssistantPlugInCommandHandler>(path, className, &error);
        if (!handler) {
            KESTROS_LOG(kestros::log::kErr, "plug-in host: {}", error.description());
            if (reply) reply(Value(), Value(), af::AFErrorToPlist(error));
            return;
        }
        KESTROS_LOG(kestros::log::kInfo, "plug-in host: {} performs {}", className, command.getString("class").value_or("?"));
        handler->handleCommand(std::move(command), [handler, reply](Value response, Value error) {
            if (reply) reply(std::move(response), Value(), std::move(error));
        });
    }

    void beginSyncForServicePath(std::string path, std::string className, Value info, std::function<void()> reply) override {
        Error error(kPlugInHostErrorDomain, 0, "");
        auto handler = plugInObject<af::AFAssistantPlugInSyncHandler>(path, className, &error);
        if (!handler) {
            KESTROS_LOG(kestros::log::kErr, "plug-in host: {}", error.description());
            if (reply) reply();
            return;
        }
        std::weak_ptr<q::ObjectConnection> weak = connection_;
        handler->beginSyncWithInfo(
            std::move(info),
            [weak](Value pre, Value post, Value updates, Value deletes, Value validity, std::function<void(bool)> answered) {
                auto connection = weak.lock();
                if (!connection) {
                    if (answered) answered(true);
                    return;
                }
                connection->remoteObjectProxy<af::AFProviderServiceDelegate>().call<&af::AFProviderServiceDelegate::syncChunksWithPreAnchor>(
                    std::move(pre), std::move(post), std::move(updates), std::move(deletes), std::move(validity),
                    [answered](bool stop) {
                        if (answered) answered(stop);
                    });
            },
            [handler, reply] {
                if (reply) reply();
            });
    }

    void clearDomainObjectsForServicePath(std::string path, std::string className) override {
        Error error(kPlugInHostErrorDomain, 0, "");
        if (auto clearing = plugInObject<af::AFAssistantPlugInDomainObjectClearing>(path, className, &error)) clearing->clearDomainObjects();
        else KESTROS_LOG(kestros::log::kErr, "plug-in host: {}", error.description());
    }

    void preheatBundleForServicePath(std::string path) override {
        if (auto bundle = plugInBundle(path); !bundle) KESTROS_LOG(kestros::log::kErr, "plug-in host: {}", bundle.error().description());
    }

private:
    std::weak_ptr<q::ObjectConnection> connection_;
};

class Host : public q::ListenerDelegate {
public:
    bool shouldAcceptNewConnection(q::ObjectListener&, const q::ObjectConnection::Ptr& c) override {
        if (!af::AFConnectionHasEntitlement(*c, af::kAssistantPlugInHostEntitlement)) {
            KESTROS_LOG(kestros::log::kErr, "plug-in host: refusing pid {} without {}", c->processIdentifier(),
                        af::kAssistantPlugInHostEntitlement);
            return false;
        }
        c->setExportedInterface(af::AFProviderServiceQPCInterface());
        c->setRemoteObjectInterface(af::AFProviderServiceDelegateQPCInterface());
        auto service = std::make_shared<ProviderService>(c);
        c->setExportedObject<af::AFProviderService>(service);
        std::weak_ptr<q::ObjectConnection> weak = c;
        c->setInvalidationHandler([this, weak] {
            std::lock_guard lock(mutex_);
            std::erase_if(connections_, [&](const auto& k) { return k == weak.lock() || !k; });
        });
        {
            std::lock_guard lock(mutex_);
            connections_.push_back(c);
        }
        c->resume();
        KESTROS_LOG(kestros::log::kInfo, "plug-in host: connection from pid {}", c->processIdentifier());
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<q::ObjectConnection::Ptr> connections_;
};

}  // namespace

int main() {
    kestros::log::openlog("kestros-assistant-plugin-host", kestros::log::kLogPid, kestros::log::kLogDaemon);
    auto host = std::make_shared<Host>();
    auto listener = q::ObjectListener::forService(af::kAssistantPlugInHostServiceName);
    if (!listener) {
        std::fprintf(stderr, "kestros-assistant-plugin-host: %s is served already\n", af::kAssistantPlugInHostServiceName);
        return 1;
    }
    listener->setDelegate(host);
    listener->resume();
    auto term = kestros::dispatch::SignalSource::create(SIGTERM, kestros::dispatch::Queue::main());
    term->setHandler([] {
        std::fflush(nullptr);
        std::_Exit(0);
    });
    term->resume();
    std::printf("kestros-assistant-plugin-host serving %s from %s\n", af::kAssistantPlugInHostServiceName,
                af::AFAssistantPlugInsDirectory().c_str());
    std::fflush(stdout);
    kestros::runloop::RunLoop::main()->run();
    return 0;
}
