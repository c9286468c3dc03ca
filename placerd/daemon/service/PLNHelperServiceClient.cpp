/*
 * Sends one request per client object to the privileged installation helper and turns its reply
 * into a Status or Result. create() chooses between a test service held in a process-wide slot and
 * a privileged connection. The public methods go through callService, which hands their lambda the
 * chosen target together with a slot for the failure, then drops the target. The reply lambdas
 * write into locals of the calling method, which works because the call is synchronous.
 */
#include "placerd/daemon/service/PLNHelperServiceClient.h"

#include <mutex>

#include "kestros/log/Log.h"

namespace qpc = kestros::qpc;
using kestros::log::kErr;
using P = PlaceronHelperServiceProtocol;

namespace {
std::mutex gTestMutex;
std::shared_ptr<PlaceronHelperServiceProtocol>& testService() {
    // Allocated once and never freed, so that no static destructor runs on it at exit; callers
    // hold gTestMutex while they use the reference.
    static auto* s = new std::shared_ptr<PlaceronHelperServiceProtocol>;
    return *s;
}
}  // namespace

void PLNHelperServiceClient::setInProcessServiceForTests(std::shared_ptr<PlaceronHelperServiceProtocol> service) {
    std::lock_guard l(gTestMutex);
    testService() = std::move(service);
}

std::unique_ptr<PLNHelperServiceClient> PLNHelperServiceClient::create() {
    std::unique_ptr<PLNHelperServiceClient> c(new PLNHelperServiceClient);
    {
        // The copied shared_ptr keeps the test service alive for this client even if the slot is
        // changed afterwards.
        std::lock_guard l(gTestMutex);
        c->inProcess_ = testService();
    }
    if (c->inProcess_) return c;
    c->connection_ = qpc::ObjectConnection::toService(PLNHelperServiceName, qpc::QPC_CONNECTION_MACH_SERVICE_PRIVILEGED);
    if (!c->connection_) return nullptr;
    c->connection_->setRemoteObjectInterface(PLNHelperServiceInterface());
    c->connection_->setInterruptionHandler([] {});
    c->connection_->setInvalidationHandler([] {});
    c->connection_->resume();
    return c;
}

PLNHelperServiceClient::~PLNHelperServiceClient() { invalidateObject(); }

void PLNHelperServiceClient::invalidateObject() {
    if (connection_) connection_->invalidate();
    connection_.reset();
    inProcess_.reset();
}

// Runs one call through the synchronous proxy (or the in-process service); the call's reply has
// run, or the connection has failed, when this returns.
template <class F>
std::optional<Error> PLNHelperServiceClient::callService(F&& call) {
    std::optional<Error> failure;
    // Fails a second call, and one on a client with neither target, before the lambda runs, so
    // that no reply slot is touched.
    if (used_ || (!connection_ && !inProcess_)) {
        used_ = true;
        PLN_LOG(kErr, "Failed to setup remote proxy");
        return Error(qpc::kConnectionErrorDomain, qpc::kConnectionInvalidCode, "The helper connection is gone");
    }
    used_ = true;
    if (inProcess_) {
        call(*inProcess_, failure);
    } else {
        // The handler writes to the local failure by reference, so it must have run before this
        // frame ends; the synchronous proxy gives that order.
        auto proxy = connection_->synchronousRemoteObjectProxyWithErrorHandler<P>([&failure](const Error& e) {
            PLN_LOG(kErr, "Failed to setup remote proxy");
            failure = e;
        });
        call(proxy, failure);
    }
    invalidateObject();
    return failure;
}

namespace {
// The in-process service and the proxy take the same calls.
template <auto M, class... A>
void invoke(PlaceronHelperServiceProtocol& service, A&&... a) {
    (service.*M)(std::forward<A>(a)...);
}
// The generic lambdas of the public methods are compiled for both targets, and overload choice on
// the first argument picks a direct member call or a proxy call.
template <auto M, class... A>
void invoke(qpc::Proxy<P>& proxy, A&&... a) {
    proxy.call<M>(std::forward<A>(a)...);
}
// The reply holds a reference to the caller's slot and must not outlive it. A value that yields no
// error leaves the slot as it was, so a failure already recorded is kept.
PLNErrorReply recordError(std::optional<Error>& into) {
    return [&into](PLNValue e) {
        if (auto err = PLNErrorFromValue(e)) into = err;
    };
}
}  // namespace

Status PLNHelperServiceClient::migrateMobileContent() {
    auto e = callService([](auto& target, std::optional<Error>& f) { invoke<&P::migrateMobileContent>(target, recordError(f)); });
    if (e) return *e;
    return {};
}

Status PLNHelperServiceClient::wipeStagingRoot() {
    auto e = callService([](auto& target, std::optional<Error>& f) { invoke<&P::wipeStagingRoot>(target, recordError(f)); });
    if (e) return *e;
    return {};
}

Status PLNHelperServiceClient::installCarrierBundleAtURL(const fs::path& url) {
    auto e = callService([&](auto& target, std::optional<Error>& f) {
        invoke<&P::installCarrierBundle>(target, PLNFileURLString(url), recordError(f));
    });
    if (e) return *e;
    return {};
}

Result<fs::path> PLNHelperServiceClient::stageItemAtURL(const fs::path& url) {
    std::optional<fs::path> staged;
    auto e = callService([&](auto& target, std::optional<Error>& f) {
        invoke<&P::stageItem>(target, PLNFileURLString(url), PLNResultReply([&](PLNValue result, PLNValue error) {
                                  if (auto err = PLNErrorFromValue(error)) f = err;
                                  else staged = PLNPathFromFileURL(result);
                              }));
    });
    // A staged location wins over a recorded failure. With neither there is nothing to return, and
    // error 4 is given instead of an empty path.
    if (staged) return *staged;
    if (e) return *e;
    return PLN_ERROR(4, std::nullopt, nullptr, "Helper staged {} without a new location", url.string());
}

Status PLNHelperServiceClient::createSafeHarbor(const std::string& identifier, int32_t containerType,
                                                const fs::path& migrateFrom) {
    auto e = callService([&](auto& target, std::optional<Error>& f) {
        invoke<&P::createSafeHarbor>(target, identifier, containerType, PLNFileURLString(migrateFrom), recordError(f));
    });
    if (e) return *e;
    return {};
}

Result<PLNValue> PLNHelperServiceClient::createAppSnapshot(const std::string& bundleID, const fs::path& destination,
                                                           bool onlyV1AppIfPresent, bool placeholderOnly) {
    std::optional<PLNValue> answer;
    auto e = callService([&](auto& target, std::optional<Error>& f) {
        invoke<&P::createAppSnapshot>(target, bundleID, PLNFileURLString(destination), onlyV1AppIfPresent,
                                      placeholderOnly, PLNResultReply([&](PLNValue result, PLNValue error) {
                                          // The error is looked at first, and a result that is not
                                          // a dictionary is dropped, so that the method ends with
                                          // error 4 below.
                                          if (auto err = PLNErrorFromValue(error)) f = err;
                                          else if (result.isDictionary()) answer = std::move(result);
                                      }));
    });
    if (answer) return *answer;
    if (e) return *e;
    return PLN_ERROR(4, std::nullopt, nullptr, "Helper made no snapshot of {}", bundleID);
}
