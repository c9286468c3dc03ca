#include "Whirlex/Glances/WLXGlanceServiceServer.h"

#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Glances/WLXGlanceManager.h"
#include "kestros/log/Log.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace wlx = kestros::wlx;
namespace qpc = kestros::qpc;

namespace {
bool granted(const qpc::ObjectPtr& value) {
    // A number (or boolean) that is true; a string, even "true", is no grant.
    return value && ((value->type() == qpc::Type::Bool && value->boolValue()) ||
                     (value->type() == qpc::Type::Int64 && value->int64Value() != 0));
}
}  // namespace

void WLXGlanceServiceServer::didCreate() {
    listener_ = qpc::ObjectListener::forService(wlx::kWLXSGlanceServiceName);
    if (!listener_) {
        KESTROS_LOG(kestros::log::kErr, "cannot serve {}", wlx::kWLXSGlanceServiceName);
        return;
    }
    listener_->setDelegate(shared_from_this());
    listener_->resume();
}

WLXGlanceServiceServer::~WLXGlanceServiceServer() {
    if (listener_) listener_->invalidate();
}

bool WLXGlanceServiceServer::shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& c) {
    if (!granted(c->valueForEntitlement(wlx::kWLXSGlanceServiceEntitlement))) {
        KESTROS_LOG(kestros::log::kNotice, "Entitlement \"{}\" required to use the glance service. (pid = {})",
                    wlx::kWLXSGlanceServiceEntitlement, c->processIdentifier());
        return false;
    }
    c->setExportedInterface(wlx::WLXSGlanceServiceInterface());
    c->setExportedObject<wlx::WLXSGlanceServiceServerExportedInterface>(shared_from_this());
    std::weak_ptr<WLXGlanceServiceServer> weakSelf = weak_from_this();
    std::weak_ptr<qpc::ObjectConnection> weakConnection = c;
    auto remove = [weakSelf, weakConnection] {
        auto self = weakSelf.lock();
        auto connection = weakConnection.lock();
        if (self && connection) self->removeClientConnection(connection);
    };
    c->setInvalidationHandler(remove);
    c->setInterruptionHandler(remove);
    {
        std::lock_guard lock(m_);
        clientConnections_.push_back(c);
    }
    c->resume();
    return true;
}

void WLXGlanceServiceServer::removeClientConnection(const qpc::ObjectConnection::Ptr& connection) {
    std::lock_guard lock(m_);
    std::erase(clientConnections_, connection);
}

size_t WLXGlanceServiceServer::clientConnectionCount() const {
    std::lock_guard lock(m_);
    return clientConnections_.size();
}

void WLXGlanceServiceServer::hasMaximumNumberOfActiveGlances(std::function<void(bool)> completion) {
    WLXGlanceManager::sharedGlanceManager()->hasMaximumNumberOfActiveGlances(std::move(completion));
}

void WLXGlanceServiceServer::isVantleKitGlanceWithIdentifierActive(std::string identifier,
                                                                   std::function<void(bool)> completion) {
    WLXGlanceManager::sharedGlanceManager()->isVantleKitGlanceWithIdentifierActive(identifier, std::move(completion));
}

void WLXGlanceServiceServer::updateInstallStateForVantleKitGlanceWithIdentifier(std::string identifier,
                                                                                uint64_t installState) {
    WLXGlanceManager::sharedGlanceManager()->updateInstallStateForVantleKitGlanceWithIdentifier(identifier, installState);
}

void WLXGlanceServiceServer::displayGlanceWithVantleKitIdentifier(
    std::string identifier, std::function<void(bool, kestros::plist::Value)> completion) {
    WLXGlanceAlertProvider::sharedGlanceAlertProvider()->displayGlanceWithVantleKitIdentifier(
        identifier, [completion = std::move(completion)](bool shown, std::optional<kestros::Error> error) {
            if (completion) completion(shown, wlx::WLXSGlanceServiceEncodeError(error));
        });
}

void WLXGlanceServiceServer::dismissGlanceWithVantleKitIdentifier(std::string identifier) {
    WLXGlanceAlertProvider::sharedGlanceAlertProvider()->dismissGlanceWithVantleKitIdentifier(identifier);
}

void WLXGlanceServiceServer::preheatGlanceWithVantleKitIdentifiers(
    std::vector<std::string> identifiers, std::function<void(bool, kestros::plist::Value)> completion) {
    WLXGlanceManager::sharedGlanceManager()->preheatGlanceWithVantleKitIdentifiers(
        identifiers, [completion = std::move(completion)](bool preheated, std::optional<kestros::Error> error) {
            if (completion) completion(preheated, wlx::WLXSGlanceServiceEncodeError(error));
        });
}

}  // namespace whirlex
