#include "Whirlex/Backlight/WLXEcoShutdownServicesServer.h"

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/qpc/Interface.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSEcoModeClient.h"
#include "kestros/wlx/WLXSEcoModeShutdown.h"

namespace whirlex {

using namespace kestros;
namespace cat = kestros::wlx::WLXLogCategory;

struct WLXEcoShutdownServicesServer::Listener : qpc::ListenerDelegate {
    struct Exported : wlx::WLXSEcoModeShutdownServer {
        std::weak_ptr<WLXEcoShutdownServicesServer> server;
        void shutdownForEcoMode(plist::Value options) override {
            if (auto s = server.lock()) s->shutdownForEcoMode(options);
        }
    };
    bool shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& connection) override {
        WLXLOG(cat::kEcoMode, 5, "Listener!");
        auto e = connection->valueForEntitlement(wlx::kWLXSEcoShutdownEntitlement);
        const bool allowed = e && ((e->type() == qpc::Type::Bool && e->boolValue()) ||
                                   (e->type() == qpc::Type::Int64 && e->int64Value() != 0) ||
                                   (e->type() == qpc::Type::UInt64 && e->uint64Value() != 0) ||
                                   (e->type() == qpc::Type::Double && e->doubleValue() != 0));
        if (!allowed) {
            WLXLOG(cat::kEcoMode, 3, "No entitlement {}", wlx::kWLXSEcoShutdownEntitlement);
            return false;
        }
        auto exported = std::make_shared<Exported>();
        exported->server = server;
        connection->setExportedInterface(wlx::WLXSEcoModeShutdownInterface());
        connection->setExportedObject<wlx::WLXSEcoModeShutdownServer>(exported);
        connection->resume();
        return true;
    }
    std::weak_ptr<WLXEcoShutdownServicesServer> server;
    qpc::ObjectListener::Ptr listener;
};

WLXEcoShutdownServicesServer::WLXEcoShutdownServicesServer() = default;

void WLXEcoShutdownServicesServer::didCreate() {
    listener_ = std::make_shared<Listener>();
    listener_->server = weak_from_this();
    listener_->listener = qpc::ObjectListener::forService(wlx::kWLXSEcoShutdownQPCName);
    if (!listener_->listener) {
        KESTROS_LOG(log::kErr, "Whirlex: cannot serve {}", wlx::kWLXSEcoShutdownQPCName);
        return;
    }
    listener_->listener->setDelegate(std::weak_ptr<qpc::ListenerDelegate>(listener_));
    listener_->listener->resume();
}

WLXEcoShutdownServicesServer::~WLXEcoShutdownServicesServer() {
    if (listener_ && listener_->listener) listener_->listener->invalidate();
}

void WLXEcoShutdownServicesServer::shutdownForEcoMode(const plist::Value& options) {
    dispatch::Queue::main()->async([options] {
        notify::NotificationCenter::defaultCenter().post(wlx::kWLXSShutdownForEcoModeRequestNotification, nullptr, options);
    });
}

}  // namespace whirlex
