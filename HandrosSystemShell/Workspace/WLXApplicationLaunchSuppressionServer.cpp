/*
 * Turns each accepted connection into one client object that holds at most one suppression in the
 * workspace's list. The listener calls shouldAcceptNewConnection, which checks the entitlement,
 * exports the client object and records it in clients_; the client's calls then replace its
 * assertion. When the connection is invalidated the client leaves clients_, and its destructor
 * gives the suppression back.
 */
#include "HandrosSystemShell/Workspace/WLXApplicationLaunchSuppressionServer.h"

#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"

HDRSHLApplicationLaunchSuppressionAssertion::HDRSHLApplicationLaunchSuppressionAssertion(std::string identifier)
    : uuid_(std::move(identifier)), held_(true) {
    HDRSHLMainWorkspace::sharedInstance()->addApplicationLaunchSupressionAssertion(uuid_);
}

HDRSHLApplicationLaunchSuppressionAssertion::~HDRSHLApplicationLaunchSuppressionAssertion() { invalidate(); }

void HDRSHLApplicationLaunchSuppressionAssertion::invalidate() {
    if (!held_) return;
    // Cleared before the removal, so the destructor that follows an explicit invalidate() does not
    // take a second count off the list.
    held_ = false;
    // Uses the workspace only if it exists, so that a late destruction does not create one just to
    // remove an identifier.
    if (auto ws = HDRSHLMainWorkspace::sharedInstanceIfExists()) ws->removeApplicationLaunchSupressionAssertion(uuid_);
}

WLXApplicationLaunchSuppressionServerConnection::~WLXApplicationLaunchSuppressionServerConnection() {
    if (assertion_) assertion_->invalidate();
}

void WLXApplicationLaunchSuppressionServerConnection::activateAssertionWithIdentifier(std::string identifier) {
    // Built before the lock is taken, because its constructor calls into the workspace. Repeating
    // identifier "a" takes its count from 1 to 2 here, then back to 1 when the old assertion is
    // destroyed.
    auto next = std::make_shared<HDRSHLApplicationLaunchSuppressionAssertion>(std::move(identifier));
    std::shared_ptr<HDRSHLApplicationLaunchSuppressionAssertion> old;
    {
        std::lock_guard l(m_);
        old = std::move(assertion_);
        assertion_ = next;
    }
    // The old one goes after the new one is listed, so the list never runs empty in between.
}

std::shared_ptr<WLXApplicationLaunchSuppressionServer> WLXApplicationLaunchSuppressionServer::sharedInstance() {
    static auto* slot = [] {
        auto* created = new std::shared_ptr<WLXApplicationLaunchSuppressionServer>;
        kestros::registerSingletonReset([created] { created->reset(); });
        return created;
    }();
    // After a singleton reset the slot is empty and the next call builds a new server. start_() is
    // separate from construction because it needs shared_from_this().
    if (!*slot) {
        *slot = std::make_shared<WLXApplicationLaunchSuppressionServer>();
        (*slot)->start_();
    }
    return *slot;
}

void WLXApplicationLaunchSuppressionServer::start_() {
    listener_ = kestros::qpc::ObjectListener::forService(WLXSApplicationLaunchSuppressionMachServiceName);
    if (!listener_) {
        KESTROS_LOG(kestros::log::kErr, "cannot serve {}", WLXSApplicationLaunchSuppressionMachServiceName);
        return;
    }
    listener_->setDelegate(shared_from_this());
    listener_->resume();
}

bool WLXApplicationLaunchSuppressionServer::shouldAcceptNewConnection(kestros::qpc::ObjectListener&,
                                                                     const kestros::qpc::ObjectConnection::Ptr& c) {
    auto value = c->valueForEntitlement(WLXSApplicationLaunchSuppressionEntitlement);
    // A number (or boolean) that is true; a string, even "true", is no grant.
    bool granted = value && ((value->type() == kestros::qpc::Type::Bool && value->boolValue()) ||
                             (value->type() == kestros::qpc::Type::Int64 && value->int64Value() != 0));
    if (!granted) {
        kestros::log::message(kestros::log::kNotice, "No entitlement {}", WLXSApplicationLaunchSuppressionEntitlement);
        return false;
    }
    auto client = std::make_shared<WLXApplicationLaunchSuppressionServerConnection>();
    c->setExportedInterface(WLXSApplicationLaunchSuppressionInterface());
    c->setExportedObject<WLXSApplicationLaunchSuppressionServiceInterface>(client);
    std::weak_ptr<WLXApplicationLaunchSuppressionServer> weak = weak_from_this();
    std::weak_ptr<WLXApplicationLaunchSuppressionServerConnection> weakClient = client;
    c->setInvalidationHandler([weak, weakClient] {
        auto self = weak.lock();
        // Declared before the lock guard, so it is destroyed after the unlock. If it is the last
        // reference, the client's destructor calls the workspace without m_ held.
        auto cl = weakClient.lock();
        if (!self || !cl) return;
        std::lock_guard l(self->m_);
        self->clients_.erase(cl);
    });
    {
        // Recorded before resume(), so the invalidation handler finds the client in the set.
        std::lock_guard l(m_);
        clients_.insert(client);
    }
    c->resume();
    return true;
}

size_t WLXApplicationLaunchSuppressionServer::clientCount() {
    std::lock_guard l(m_);
    return clients_.size();
}
