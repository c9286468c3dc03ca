#include "kestros/wlx/WLXSModalAppAlertSuppressionAssertion.h"

#include <unistd.h>

#include <mutex>

#include "kestros/base/UUID.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Interface.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSSuppressionServices.h"

namespace kestros::wlx {
namespace {

using Service = WLXSAlertSuppressionServiceInterface;

std::mutex& connectionMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::shared_ptr<qpc::ObjectConnection>& connectionSlot() {
    static auto* c = new std::shared_ptr<qpc::ObjectConnection>;
    return *c;
}

// The process's one connection; the service ties each assertion to the connection's process.
qpc::Proxy<Service> serviceProxy() {
    std::lock_guard l(connectionMutex());
    auto& c = connectionSlot();
    if (!c) {
        c = qpc::ObjectConnection::toService(kWLXSAlertSuppressionServiceName);
        c->setRemoteObjectInterface(WLXSAlertSuppressionInterface());
        std::weak_ptr<qpc::ObjectConnection> weak = c;
        c->setInvalidationHandler([weak] {
            std::lock_guard l(connectionMutex());
            if (connectionSlot() == weak.lock()) connectionSlot().reset();
        });
        c->resume();
    }
    return c->remoteObjectProxy<Service>();
}

}  // namespace

WLXSModalAppAlertSuppressionAssertion::WLXSModalAppAlertSuppressionAssertion(std::vector<std::string> allowedServices)
    : identifier_("WLXSModalAppAlertSuppressionAssertion-" + UUID::createString()),
      allowedServices_(std::move(allowedServices)) {}

std::shared_ptr<WLXSModalAppAlertSuppressionAssertion>
WLXSModalAppAlertSuppressionAssertion::modalAppAlertSuppressionAssertionAllowingServices(
    std::vector<std::string> allowedServices) {
    std::shared_ptr<WLXSModalAppAlertSuppressionAssertion> a(
        new WLXSModalAppAlertSuppressionAssertion(std::move(allowedServices)));
    serviceProxy().call<&Service::activateModalAppAssertion>(a->identifier_, int(::getpid()), a->allowedServices_);
    return a;
}

WLXSModalAppAlertSuppressionAssertion::~WLXSModalAppAlertSuppressionAssertion() { invalidate(); }

void WLXSModalAppAlertSuppressionAssertion::invalidate() {
    if (!valid_.exchange(false)) return;
    serviceProxy().call<&Service::deactivateAssertion>(identifier_, int(::getpid()));
}

void WLXSModalAppAlertSuppressionAssertion::endServiceConnection() {
    std::shared_ptr<qpc::ObjectConnection> c;
    {
        std::lock_guard l(connectionMutex());
        c.swap(connectionSlot());
    }
    if (c) c->invalidate();
}

}  // namespace kestros::wlx
