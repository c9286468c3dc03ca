#include "ringwardd/DWXRingwardDaemon/RWDVoIPApplication.h"

#include <fmt/format.h>

#include "kestros/bundle/Bundle.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/scene/ApplicationStateMonitor.h"

namespace {
constexpr const char* kCategory = "RWDVoIPApplication";

// Forwards to the connection's remote proxy; the connection is kept for as long as the forwarder.
class RemoteVoIPClient : public DWXVoIPApplicationClient {
public:
    explicit RemoteVoIPClient(kestros::qpc::ObjectConnection::Ptr c) : connection_(std::move(c)) {}
    void voipRegistrationSucceededWithDeviceToken(kestros::plist::Bytes token) override {
        connection_->remoteObjectProxy<DWXVoIPApplicationClient>()
            .call<&DWXVoIPApplicationClient::voipRegistrationSucceededWithDeviceToken>(std::move(token));
    }
    void voipPayloadReceived(kestros::plist::Value payload) override {
        connection_->remoteObjectProxy<DWXVoIPApplicationClient>()
            .call<&DWXVoIPApplicationClient::voipPayloadReceived>(std::move(payload));
    }

private:
    kestros::qpc::ObjectConnection::Ptr connection_;
};
}  // namespace

std::shared_ptr<DWXVoIPApplicationClient> RWDVoIPObjectForBlock(const RWDClientPtr& client) {
    if (!client) return nullptr;
    if (auto* local = dynamic_cast<RWDVoIPInProcessClient*>(client.get())) return local->applicationObject();
    if (auto c = client->connection()) return std::make_shared<RemoteVoIPClient>(std::move(c));
    return nullptr;
}

std::shared_ptr<RWDVoIPApplication> RWDVoIPApplication::create(std::string bundleIdentifier) {
    if (bundleIdentifier.empty()) {
        DWXAssertionFailure(
            "-[RWDVoIPApplication init] is not supported. Use -[RWDVoIPApplication initWithBundleIdentifier:] "
            "instead");
        return nullptr;
    }
    return std::make_shared<RWDVoIPApplication>(std::move(bundleIdentifier));
}

bool RWDVoIPApplication::isRunning() const {
    using namespace kestros::scene;
    for (const auto& p : ProcessTable::processes()) {
        if (p.bundleIdentifier != bundleIdentifier_) continue;
        if (p.state == kApplicationStateBackgroundRunning || p.state == kApplicationStateForegroundRunning ||
            p.state == kApplicationStateForegroundRunningObscured)
            return true;
    }
    return false;
}

bool RWDVoIPApplication::hasVoIPEntitlement() const {
    auto bundle = kestros::bundle::Bundle::withIdentifier(bundleIdentifier_);
    if (!bundle) return false;
    auto modes = bundle->infoDictionary().getArray("UIBackgroundModes");
    if (!modes) return false;
    for (const auto& m : modes->elements())
        if (m.isString() && m.stringValue() == "voip") return true;
    return false;
}

void RWDVoIPApplication::setClient(RWDClientPtr client) {
    if (client == client_) return;
    client_ = std::move(client);
    if (!client_) return;
    if (token_) deliverTokenToApplication();
    if (!pendingPayloads_.empty()) deliverPendingPayloadsToApplication();
}

void RWDVoIPApplication::deliverToken(kestros::plist::Bytes token) {
    RWDLog(kCategory, 2, "Asked to deliver a token to application {}", bundleIdentifier_);
    token_ = std::move(token);
    deliverTokenToApplication();
}

void RWDVoIPApplication::deliverPayload(kestros::plist::Value payload) {
    RWDLog(kCategory, 2, "Asked to deliver payload {} to application {}", static_cast<const void*>(&payload),
           bundleIdentifier_);
    pendingPayloads_.push_back(std::move(payload));
    deliverPendingPayloadsToApplication();
}

void RWDVoIPApplication::deliverTokenToApplication() {
    auto object = RWDVoIPObjectForBlock(client_);
    if (!object) {
        RWDLog(kCategory, 2, "Pending token delivery until a connection exists");
        return;
    }
    RWDLog(kCategory, 2, "Delivering token to application {}", bundleIdentifier_);
    object->voipRegistrationSucceededWithDeviceToken(*token_);
}

void RWDVoIPApplication::deliverPendingPayloadsToApplication() {
    auto object = RWDVoIPObjectForBlock(client_);
    if (!object) {
        RWDLog(kCategory, 2, "Pending payload deliveries until a connection exists");
        return;
    }
    RWDLog(kCategory, 2, "Delivering {} payload(s) to application {}", pendingPayloads_.size(), bundleIdentifier_);
    auto payloads = std::move(pendingPayloads_);
    pendingPayloads_.clear();
    for (auto& p : payloads) object->voipPayloadReceived(std::move(p));
}

std::string RWDVoIPApplication::description() const {
    return fmt::format("<RWDVoIPApplication {} bundleIdentifier={} environment={} client={} hasToken={} "
                       "pendingPayloads={}>",
                       static_cast<const void*>(this), bundleIdentifier_, environment_,
                       client_ ? client_->description() : std::string("(null)"), token_.has_value(),
                       pendingPayloads_.size());
}
