#include "kestros/wlx/WLXSOnWrist.h"

namespace kestros::wlx {

std::string WLXOnWristStateName(int64_t state) {
    switch (state) {
        case WLXOnWristStateCharging: return "charging";
        case WLXOnWristStateOnWrist: return "onWrist";
        case WLXOnWristStateOffWrist: return "notOnWrist";
        default: return std::to_string(state);
    }
}

std::shared_ptr<const qpc::Interface<WLXOnWristServerExportedInterface>> WLXOnWristServerInterface() {
    using I = WLXOnWristServerExportedInterface;
    static const auto i = qpc::makeInterface<I>(
        "WLXOnWristServerExportedInterface",
        qpc::method<&I::getOnWristState>("getOnWristState:", {}, {{"NSNumber"}}),
        qpc::method<&I::forceOnWristUpdate>("forceOnWristUpdate"),
        qpc::method<&I::requestWristDetectionDisabledStatusWithCompletion>(
            "requestWristDetectionDisabledStatusWithCompletion:", {}, {{"NSNumber"}, {"NSString"}}));
    return i;
}

std::shared_ptr<const qpc::Interface<WLXOnWristClientExportedInterface>> WLXOnWristClientInterface() {
    using I = WLXOnWristClientExportedInterface;
    static const auto i = qpc::makeInterface<I>(
        "WLXOnWristClientExportedInterface", qpc::method<&I::onWristStateChanged>("onWristStateChanged:", {{"NSNumber"}}));
    return i;
}

std::shared_ptr<WLXSOnWristMonitor> WLXSOnWristMonitor::connect(std::function<void(int64_t)> stateChanged) {
    auto self = std::make_shared<WLXSOnWristMonitor>();
    self->stateChanged_ = std::move(stateChanged);
    auto c = qpc::ObjectConnection::toService(kWLXSOnWristMonitorServiceName);
    if (!c) return nullptr;
    c->setRemoteObjectInterface(WLXOnWristServerInterface());
    c->setExportedInterface(WLXOnWristClientInterface());
    // The connection keeps what it exports; a weak forwarder lets the monitor go when its owner does.
    struct Forwarder : WLXOnWristClientExportedInterface {
        std::weak_ptr<WLXSOnWristMonitor> monitor;
        void onWristStateChanged(int64_t state) override {
            if (auto m = monitor.lock()) m->onWristStateChanged(state);
        }
    };
    auto forwarder = std::make_shared<Forwarder>();
    forwarder->monitor = self;
    c->setExportedObject<WLXOnWristClientExportedInterface>(forwarder);
    c->resume();
    self->connection_ = std::move(c);
    return self;
}

WLXSOnWristMonitor::~WLXSOnWristMonitor() { invalidate(); }

void WLXSOnWristMonitor::getOnWristState(std::function<void(int64_t)> reply) {
    std::shared_ptr<qpc::ObjectConnection> c;
    {
        std::lock_guard l(m_);
        c = connection_;
    }
    if (!c) return;
    c->remoteObjectProxy<WLXOnWristServerExportedInterface>().call<&WLXOnWristServerExportedInterface::getOnWristState>(
        std::function<void(int64_t)>(std::move(reply)));
}

void WLXSOnWristMonitor::forceOnWristUpdate() {
    std::shared_ptr<qpc::ObjectConnection> c;
    {
        std::lock_guard l(m_);
        c = connection_;
    }
    if (c) c->remoteObjectProxy<WLXOnWristServerExportedInterface>().call<&WLXOnWristServerExportedInterface::forceOnWristUpdate>();
}

void WLXSOnWristMonitor::requestWristDetectionDisabledStatus(std::function<void(bool)> reply) {
    std::shared_ptr<qpc::ObjectConnection> c;
    {
        std::lock_guard l(m_);
        c = connection_;
    }
    if (!c) return;
    c->remoteObjectProxy<WLXOnWristServerExportedInterface>()
        .call<&WLXOnWristServerExportedInterface::requestWristDetectionDisabledStatusWithCompletion>(
            std::function<void(bool, std::string)>([reply = std::move(reply)](bool disabled, std::string) {
                if (reply) reply(disabled);
            }));
}

void WLXSOnWristMonitor::invalidate() {
    std::shared_ptr<qpc::ObjectConnection> c;
    {
        std::lock_guard l(m_);
        c.swap(connection_);
    }
    if (c) c->invalidate();
}

void WLXSOnWristMonitor::onWristStateChanged(int64_t state) {
    std::function<void(int64_t)> changed;
    {
        std::lock_guard l(m_);
        changed = stateChanged_;
    }
    if (changed) changed(state);
}

}  // namespace kestros::wlx
