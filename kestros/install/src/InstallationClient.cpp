#include "kestros/install/InstallationClient.h"

#include <future>
#include <mutex>

#include "kestros/install/InstallationWire.h"
#include "kestros/qpc/Interface.h"

namespace kestros::install {

namespace {

using plist::Value;
using wire::ErrorReply;
using wire::InstallerCalls;
using wire::ProgressCalls;
using wire::ResultReply;
using wire::installerInterface;
using wire::progressInterface;

Value strings(const std::vector<std::string>& v) {
    std::vector<Value> out;
    out.reserve(v.size());
    for (const auto& s : v) out.emplace_back(s);
    return Value::array(std::move(out));
}

// The connection's failure or the reply, whichever comes: the caller hears exactly once.
template <class H>
struct Once {
    std::mutex m;
    H handler;
};
template <class H>
std::shared_ptr<Once<H>> once(H done) {
    auto o = std::make_shared<Once<H>>();
    o->handler = std::move(done);
    return o;
}
template <class H, class A>
void fire(const std::shared_ptr<Once<H>>& slot, A&& a) {
    H h;
    {
        std::lock_guard l(slot->m);
        h = std::exchange(slot->handler, nullptr);
    }
    if (h) h(std::forward<A>(a));
}

// Where the service's progress reports go; the connection holds it, so a report still queued
// when the client goes finds it.
struct ProgressSink : ProgressCalls {
    std::mutex m;
    std::function<void(const InstallProgress&)> handler;
    void reportProgress(Value report) override;
};

}  // namespace

std::optional<InstallProgress> InstallProgress::from(const Value& report) {
    if (!report.isDictionary()) return std::nullopt;
    auto status = report.getString(wire::kStatusKey);
    if (!status) return std::nullopt;
    InstallProgress p;
    p.status = *status;
    if (const Value* pc = report.get(wire::kPercentCompleteKey); pc && pc->isNumber() && pc->asInt64() >= 0)
        p.percentComplete = uint64_t(pc->asInt64());
    return p;
}

void ProgressSink::reportProgress(Value report) {
    auto p = InstallProgress::from(report);
    if (!p) return;  // a report we cannot read is dropped
    std::function<void(const InstallProgress&)> h;
    {
        std::lock_guard l(m);
        h = handler;
    }
    if (h) h(*p);
}

struct InstallationClient::Impl {
    qpc::ObjectConnection::Ptr connection;
    std::shared_ptr<ProgressSink> progress = std::make_shared<ProgressSink>();

    template <auto M, class... A>
    void callForResult(ResultHandler done, A&&... args) {
        auto slot = once(std::move(done));
        connection
            ->remoteObjectProxyWithErrorHandler<InstallerCalls>([slot](const Error& e) { fire(slot, Result<Value>(e)); })
            .template call<M>(std::forward<A>(args)..., ResultReply([slot](Value result, Value error) {
                if (auto e = wire::decodeError(error)) return fire(slot, Result<Value>(*e));
                if (!result.isDictionary())
                    return fire(slot, Result<Value>(Error(wire::kInstallerErrorDomain, 4, "The service answered without a result")));
                fire(slot, Result<Value>(std::move(result)));
            }));
    }
    template <auto M, class... A>
    void callForStatus(StatusHandler done, A&&... args) {
        auto slot = once(std::move(done));
        connection->remoteObjectProxyWithErrorHandler<InstallerCalls>([slot](const Error& e) { fire(slot, Status(e)); })
            .template call<M>(std::forward<A>(args)..., ErrorReply([slot](Value error) {
                if (auto e = wire::decodeError(error)) return fire(slot, Status(*e));
                fire(slot, Status());
            }));
    }
};

namespace {
// The blocking forms wait for the one answer the connection guarantees (a reply, or its error
// when the service goes away), so the wait needs no limit of its own.
template <class R, class Start>
R wait(const qpc::ObjectConnection::Ptr& c, Start&& start) {
    KESTROS_ASSERT(!c->queue()->isCurrent());
    auto p = std::make_shared<std::promise<R>>();
    start([p](R r) { p->set_value(std::move(r)); });
    return p->get_future().get();
}
}  // namespace

InstallationClient::Ptr InstallationClient::create(const std::string& serviceName) {
    auto impl = std::make_unique<Impl>();
    impl->connection = qpc::ObjectConnection::toService(serviceName);
    if (!impl->connection) return nullptr;
    return std::make_shared<InstallationClient>(std::move(impl));
}

InstallationClient::InstallationClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    auto& c = impl_->connection;
    c->setRemoteObjectInterface(installerInterface());
    c->setExportedInterface(progressInterface());
    c->setExportedObject<ProgressCalls>(impl_->progress);
    c->setInterruptionHandler([] {});
    c->setInvalidationHandler([] {});
    c->resume();
}

InstallationClient::~InstallationClient() { invalidate(); }

void InstallationClient::invalidate() { impl_->connection->invalidate(); }

void InstallationClient::setProgressHandler(ProgressHandler handler) {
    std::lock_guard l(impl_->progress->m);
    impl_->progress->handler = std::move(handler);
}

using C = InstallerCalls;

void InstallationClient::install(const std::string& packagePath, const Value& options, ResultHandler done) {
    impl_->callForResult<&C::installPath>(std::move(done), Value(packagePath), options);
}
void InstallationClient::uninstall(const std::vector<std::string>& identifiers, const Value& options, ResultHandler done) {
    impl_->callForResult<&C::uninstallIdentifiers>(std::move(done), strings(identifiers), options);
}
void InstallationClient::lookupUninstalled(const Value& options, ResultHandler done) {
    impl_->callForResult<&C::lookupUninstalled>(std::move(done), options);
}
void InstallationClient::clearUninstalled(const std::vector<std::string>& identifiers, const Value& options, StatusHandler done) {
    impl_->callForStatus<&C::clearUninstalledIdentifiers>(std::move(done), strings(identifiers), options);
}
void InstallationClient::fetchInstalledDeveloperApps(const std::string& mountPath, ResultHandler done) {
    impl_->callForResult<&C::fetchInstalledDeveloperApps>(std::move(done), Value(mountPath));
}
void InstallationClient::fetchInstalledApps(const Value& options, ResultHandler done) {
    impl_->callForResult<&C::fetchInstalledApps>(std::move(done), options);
}
void InstallationClient::fetchDiskUsage(const std::vector<std::string>& identifiers, const Value& options, ResultHandler done) {
    impl_->callForResult<&C::fetchDiskUsage>(std::move(done), strings(identifiers), options);
}
void InstallationClient::processRestoredContainer(const std::string& identifier, int64_t containerClass, const Value& options,
                                                  StatusHandler done) {
    impl_->callForStatus<&C::processRestoredContainer>(std::move(done), Value(identifier), Value(containerClass), options);
}
void InstallationClient::registerSafeHarbor(const std::string& path, const std::string& identifier, int64_t containerClass,
                                            const Value& options, StatusHandler done) {
    impl_->callForStatus<&C::registerSafeHarbor>(std::move(done), Value(path), Value(identifier), Value(containerClass), options);
}
void InstallationClient::removeSafeHarbor(const std::string& identifier, int64_t containerClass, const Value& options,
                                          StatusHandler done) {
    impl_->callForStatus<&C::removeSafeHarbor>(std::move(done), Value(identifier), Value(containerClass), options);
}
void InstallationClient::listSafeHarbors(int64_t containerClass, const Value& options, ResultHandler done) {
    impl_->callForResult<&C::listSafeHarbors>(std::move(done), Value(containerClass), options);
}
void InstallationClient::checkCapabilities(const Value& capabilities, const Value& options, ResultHandler done) {
    impl_->callForResult<&C::checkCapabilities>(std::move(done), capabilities, options);
}
void InstallationClient::updateAppDataProtection(const Value& options, StatusHandler done) {
    impl_->callForStatus<&C::updateAppDataProtection>(std::move(done), options);
}
void InstallationClient::snapshotVNKApp(const std::string& bundleID, const std::filesystem::path& destination,
                                        const Value& options, ResultHandler done) {
    impl_->callForResult<&C::snapshotVNKApp>(std::move(done), Value(bundleID), Value(wire::fileURLString(destination)), options);
}

using R = Result<Value>;

R InstallationClient::install(const std::string& packagePath, const Value& options) {
    return wait<R>(impl_->connection, [&](ResultHandler h) { install(packagePath, options, std::move(h)); });
}
R InstallationClient::uninstall(const std::vector<std::string>& identifiers, const Value& options) {
    return wait<R>(impl_->connection, [&](ResultHandler h) { uninstall(identifiers, options, std::move(h)); });
}
R InstallationClient::lookupUninstalled(const Value& options) {
    return wait<R>(impl_->connection, [&](ResultHandler h) { lookupUninstalled(options, std::move(h)); });
}
Status InstallationClient::clearUninstalled(const std::vector<std::string>& identifiers, const Value& options) {
    return wait<Status>(impl_->connection, [&](StatusHandler h) { clearUninstalled(identifiers, options, std::move(h)); });
}
R InstallationClient::fetchInstalledDeveloperApps(const std::string& mountPath) {
    return wait<R>(impl_->connection, [&](ResultHandler h) { fetchInstalledDeveloperApps(mountPath, std::move(h)); });
}
R InstallationClient::fetchInstalledApps(const Value& options) {
    return wait<R>(impl_->connection, [&](ResultHandler h) { fetchInstalledApps(options, std::move(h)); });
}
R InstallationClient::fetchDiskUsage(const std::vector<std::string>& identifiers, const Value& options) {
    return wait<R>(impl_->connection, [&](ResultHandler h) { fetchDiskUsage(identifiers, options, std::move(h)); });
}
Status InstallationClient::processRestoredContainer(const std::string& identifier, int64_t containerClass, const Value& options) {
    return wait<Status>(impl_->connection,
                        [&](StatusHandler h) { processRestoredContainer(identifier, containerClass, options, std::move(h)); });
}
Status InstallationClient::registerSafeHarbor(const std::string& path, const std::string& identifier, int64_t containerClass,
                                              const Value& options) {
    return wait<Status>(impl_->connection,
                        [&](StatusHandler h) { registerSafeHarbor(path, identifier, containerClass, options, std::move(h)); });
}
Status InstallationClient::removeSafeHarbor(const std::string& identifier, int64_t containerClass, const Value& options) {
    return wait<Status>(impl_->connection,
                        [&](StatusHandler h) { removeSafeHarbor(identifier, containerClass, options, std::move(h)); });
}
R InstallationClient::listSafeHarbors(int64_t containerClass, const Value& options) {
    return wait<R>(impl_->connection, [&](ResultHandler h) { listSafeHarbors(containerClass, options, std::move(h)); });
}
R InstallationClient::checkCapabilities(const Value& capabilities, const Value& options) {
    return wait<R>(impl_->connection, [&](ResultHandler h) { checkCapabilities(capabilities, options, std::move(h)); });
}
Status InstallationClient::updateAppDataProtection(const Value& options) {
    return wait<Status>(impl_->connection, [&](StatusHandler h) { updateAppDataProtection(options, std::move(h)); });
}
R InstallationClient::snapshotVNKApp(const std::string& bundleID, const std::filesystem::path& destination, const Value& options) {
    return wait<R>(impl_->connection, [&](ResultHandler h) { snapshotVNKApp(bundleID, destination, options, std::move(h)); });
}

}  // namespace kestros::install
