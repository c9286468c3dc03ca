#include "kestros/bundle/PlugIn.h"

#include <fmt/format.h>

#include "kestros/base/UUID.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::bundle {

ExtensionHostContext::~ExtensionHostContext() = default;

struct ExtensionServiceConnection::State {
    std::mutex m;
    bool resumed = false;
    bool ended = false;
    std::function<void()> interruption;
    std::function<void()> invalidation;
    ExtensionHostContextPtr target;
    dispatch::QueuePtr queue;
};

namespace {

// Carries each message to the extension on the connection's queue, unless the connection ended
// first; the completion comes back from the extension as it calls it.
class ConnectionProxy final : public ExtensionHostContext {
public:
    explicit ConnectionProxy(std::shared_ptr<ExtensionServiceConnection::State> state) : state_(std::move(state)) {}

    void hostWillEnterForeground(const std::optional<std::string>& context, Completion done) override {
        send([=](ExtensionHostContext& t) { t.hostWillEnterForeground(context, done); });
    }
    void hostDidBecomeActive(const std::optional<std::string>& context, Completion done) override {
        send([=](ExtensionHostContext& t) { t.hostDidBecomeActive(context, done); });
    }
    void hostWillResignActive(const std::optional<std::string>& context, Completion done) override {
        send([=](ExtensionHostContext& t) { t.hostWillResignActive(context, done); });
    }
    void hostDidEnterBackground(const std::optional<std::string>& context, Completion done) override {
        send([=](ExtensionHostContext& t) { t.hostDidEnterBackground(context, done); });
    }

private:
    void send(std::function<void(ExtensionHostContext&)> message) {
        state_->queue->async([state = state_, message = std::move(message)] {
            ExtensionHostContextPtr target;
            {
                std::lock_guard l(state->m);
                if (state->ended) return;
                target = state->target;
            }
            if (target) message(*target);
        });
    }

    std::shared_ptr<ExtensionServiceConnection::State> state_;
};

}  // namespace

ExtensionServiceConnection::ExtensionServiceConnection(std::shared_ptr<State> state) : state_(std::move(state)) {}

ExtensionServiceConnection::~ExtensionServiceConnection() = default;

void ExtensionServiceConnection::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard l(state_->m);
    state_->interruption = std::move(handler);
}

void ExtensionServiceConnection::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard l(state_->m);
    state_->invalidation = std::move(handler);
}

void ExtensionServiceConnection::resume() {
    std::lock_guard l(state_->m);
    state_->resumed = true;
}

void ExtensionServiceConnection::invalidate() { end(false); }

bool ExtensionServiceConnection::isValid() const {
    std::lock_guard l(state_->m);
    return !state_->ended;
}

ExtensionHostContextPtr ExtensionServiceConnection::remoteObjectProxy() {
    std::lock_guard l(state_->m);
    if (!state_->resumed || state_->ended) return nullptr;
    return std::make_shared<ConnectionProxy>(state_);
}

void ExtensionServiceConnection::end(bool interrupted) {
    std::function<void()> handler;
    {
        std::lock_guard l(state_->m);
        if (state_->ended) return;
        state_->ended = true;
        handler = interrupted ? std::move(state_->interruption) : std::move(state_->invalidation);
        state_->interruption = nullptr;
        state_->invalidation = nullptr;
        state_->target = nullptr;
    }
    if (handler) state_->queue->async(std::move(handler));
}

PlugIn::PlugIn(std::string identifier, plist::Value attributes, std::string uuid)
    : identifier_(std::move(identifier)), attributes_(std::move(attributes)), uuid_(std::move(uuid)) {}

PlugInPtr PlugIn::create(std::string identifier, plist::Value attributes) {
    return std::make_shared<PlugIn>(std::move(identifier), std::move(attributes), UUID::createString());
}

PlugInPtr PlugIn::createInstalled(std::string identifier, plist::Value attributes, std::filesystem::path bundlePath,
                                  std::filesystem::path executablePath) {
    auto p = std::make_shared<PlugIn>(std::move(identifier), std::move(attributes), UUID::createString());
    p->bundlePath_ = std::move(bundlePath);
    p->executablePath_ = std::move(executablePath);
    return p;
}

bool PlugIn::isActive() const {
    std::lock_guard l(m_);
    return pid_ != 0;
}

bool PlugIn::hasConnection() const { return isActive(); }

int32_t PlugIn::pid() const {
    std::lock_guard l(m_);
    return pid_;
}

ObjectPtr PlugIn::principalObject() const {
    std::lock_guard l(m_);
    return pid_ != 0 ? principal_ : nullptr;
}

std::string PlugIn::description() const {
    return fmt::format("<PlugIn: {:p}; {} ({}) pid {}>", static_cast<const void*>(this), identifier_, uuid_, pid());
}

void PlugIn::simulateLaunch(int32_t pid, ExtensionHostContextPtr hostContext, ObjectPtr principalObject) {
    {
        std::lock_guard l(m_);
        pid_ = pid;
        hostContext_ = std::move(hostContext);
        principal_ = std::move(principalObject);
    }
    notifyChange(std::nullopt);
}

void PlugIn::setNotificationCallback(ChangeCallback callback) {
    std::lock_guard l(m_);
    changeCallback_ = callback ? std::make_shared<ChangeCallback>(std::move(callback)) : nullptr;
}

bool PlugIn::hasNotificationCallback() const {
    std::lock_guard l(m_);
    return changeCallback_ != nullptr;
}

void PlugIn::simulateChange(plist::Value detail) { notifyChange(std::move(detail)); }

void PlugIn::notifyChange(std::optional<plist::Value> detail) {
    std::shared_ptr<ChangeCallback> callback;
    {
        std::lock_guard l(m_);
        callback = changeCallback_;
    }
    if (!callback) return;
    dispatch::Queue::global()->async([callback, detail = std::move(detail)] { (*callback)(detail); });
}

void PlugIn::setHostPrincipal(const ObjectPtr& principal) {
    std::lock_guard l(m_);
    hostPrincipal_ = principal;
}

ObjectPtr PlugIn::hostPrincipal() const {
    std::lock_guard l(m_);
    return hostPrincipal_.lock();
}

void PlugIn::simulateExit() {
    std::vector<std::weak_ptr<ExtensionServiceConnection>> open;
    {
        std::lock_guard l(m_);
        pid_ = 0;
        hostContext_ = nullptr;
        principal_ = nullptr;
        open.swap(connections_);
    }
    for (auto& w : open)
        if (auto c = w.lock()) c->end(true);
    notifyChange(std::nullopt);
}

ExtensionServiceConnectionPtr PlugIn::makeServiceConnection() {
    std::lock_guard l(m_);
    if (pid_ == 0) return nullptr;
    auto state = std::make_shared<ExtensionServiceConnection::State>();
    state->target = hostContext_;
    state->queue = dispatch::Queue::createSerial(fmt::format("{}.connection", identifier_));
    auto connection = std::make_shared<ExtensionServiceConnection>(std::move(state));
    std::erase_if(connections_, [](const auto& w) { return w.expired(); });
    connections_.push_back(connection);
    return connection;
}

std::shared_ptr<Extension> Extension::create(PlugInPtr plugIn) { return std::make_shared<Extension>(std::move(plugIn)); }

ExtensionServiceConnectionPtr Extension::bareExtensionServiceConnection() {
    return plugIn_ ? plugIn_->makeServiceConnection() : nullptr;
}

}  // namespace kestros::bundle
