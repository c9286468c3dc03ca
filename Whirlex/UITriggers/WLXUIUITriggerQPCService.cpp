/*
 * Serves UI triggers to other processes and lets them provide triggers of their own. An accepted
 * peer's messages are moved to the main queue and there either change its registrations or are
 * answered from the shared controller. A trigger owned by a peer sits in the controller as a
 * forwarding provider, so a request can travel from one process through the controller to another,
 * and the reply comes back the same way. The peer list lives in a shared object with its own
 * mutex, apart from the service, so connection handlers can outlast the service and find it gone.
 */
#include "Whirlex/UITriggers/WLXUIUITriggerQPCService.h"

#include <algorithm>
#include <mutex>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Convert.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSUITriggerMessages.h"

namespace whirlex {

using namespace kestros;
using namespace kestros::qpc;

namespace {

// Every trigger a peer registered goes from the controller with it.
void dropForwarded(WLXUIUITriggerQPCService::Peer& peer) {
    // The provider goes along with the name, so a name that another peer has since taken over
    // stays with that peer. Without a controller there is nothing to take back, and only the
    // peer's own map is cleared.
    if (auto controller = peer.controller.lock())
        for (auto& [name, provider] : peer.forwarded) controller->removeUIProvider(provider, name);
    peer.forwarded.clear();
}

void registerFor(const std::shared_ptr<WLXUIUITriggerQPCService::Clients>& clients, const qpc_connection_t& peer,
                 const qpc_object_t& message) {
    std::string why;
    auto registration = wlx::WLXSUITriggerProviderRegistration::from(message, &why);
    // Captures why by reference: a refusal has to set the text before it calls answer(false). If
    // no reply can be made for the message, a refusal shows up only in the log.
    auto answer = [&](bool taken) {
        if (auto reply = qpc_dictionary_create_reply(message)) {
            wlx::WLXSUITriggerReply{taken, taken ? std::nullopt : std::optional<std::string>(why)}.fill(reply);
            qpc_connection_send_message(peer, reply);
        }
        if (!taken)
            KESTROS_LOG(log::kNotice, "UI trigger service: dropping a registration of pid {}: {}",
                        qpc_connection_get_pid(peer), why);
    };
    if (!registration) {
        answer(false);
        return;
    }
    auto controller = WLXUIUITriggerController::sharedInstance();
    // What the controller holds now (its additions and removals run in order before this answer).
    const auto held = registration->add ? controller->UIProviders() : std::map<std::string, std::string>{};
    std::lock_guard lock(clients->mutex);
    auto it = std::find_if(clients->peers.begin(), clients->peers.end(),
                           [&](const WLXUIUITriggerQPCService::Peer& p) { return p.connection == peer; });
    if (it == clients->peers.end()) return;  // closed meanwhile
    auto& forwarded = it->forwarded;
    // A name the peer already holds passes even at the limit, since it replaces an entry instead
    // of adding one. With 255 names a new one is taken, with 256 it is refused.
    if (registration->add && !forwarded.count(registration->name) &&
        forwarded.size() >= WLXUIUITriggerQPCService::kMaxTriggersPerPeer) {
        why = "too many triggers";
        answer(false);
        return;
    }
    // A name the shell itself provides stays the shell's: taken over by a peer, it would be gone
    // for good once the peer went. Names of other peers may move (a restarted process).
    if (registration->add && held.count(registration->name) &&
        std::none_of(clients->peers.begin(), clients->peers.end(), [&](const WLXUIUITriggerQPCService::Peer& p) {
            return p.forwarded.count(registration->name) > 0;
        })) {
        why = "the shell provides this trigger";
        answer(false);
        return;
    }
    // Past the last refusal, so the answer can go out before the change is made. Unregistering a
    // name this peer does not hold also succeeds and changes nothing.
    answer(true);
    it->controller = controller;
    if (registration->add) {
        // The map and the controller must hold the same provider object, because a later removal
        // compares the pointers. Registering a name again makes a new provider and replaces the
        // old one in both places.
        auto provider = std::make_shared<WLXUIUITriggerForwardingProvider>(peer);
        forwarded[registration->name] = provider;
        controller->addUIProvider(provider, registration->name, registration->usage);
    } else if (auto f = forwarded.find(registration->name); f != forwarded.end()) {
        controller->removeUIProvider(f->second, registration->name);
        forwarded.erase(f);
    }
}

void answer(const qpc_connection_t& peer, const qpc_object_t& message) {
    qpc_object_t reply = qpc_dictionary_create_reply(message);
    // A message that cannot be replied to is dropped whole, so a trigger request of that kind does
    // not fire either.
    if (!reply) return;
    auto controller = WLXUIUITriggerController::sharedInstance();
    switch (wlx::WLXSUITriggerMessageKindOf(message)) {
        case wlx::WLXSUITriggerMessageKind::UIProviders: {
            qpc_object_t providers = qpc_dictionary_create();
            for (auto& [name, usage] : controller->UIProviders())
                qpc_dictionary_set_string(providers, name.c_str(), usage.c_str());
            qpc_dictionary_set_value(reply, wlx::kWLXSUITriggerProvidersKey, providers);
            qpc_connection_send_message(peer, reply);
            return;
        }
        case wlx::WLXSUITriggerMessageKind::RequestUITrigger: {
            auto request = wlx::WLXSUITriggerRequest::from(message);
            controller->requestUITrigger(request.name, request.dictionary, request.reason,
                                         [peer, reply](WLXUITriggerResult result) {
                                             wlx::WLXSUITriggerReply{result.success, result.error}.fill(reply);
                                             qpc_connection_send_message(peer, reply);
                                         });
            return;
        }
        default:
            qpc_dictionary_set_string(reply, wlx::kWLXSUITriggerErrorKey, "unknown request");
            qpc_connection_send_message(peer, reply);
            return;
    }
}

}  // namespace

void WLXUIUITriggerForwardingProvider::requestUITrigger(wlx::WLXSUITriggerRegistration&, const std::string& name,
                                                        const std::optional<plist::Value>& dictionary, int64_t reason,
                                                        Completion completion) {
    // The weak reference keeps a provider held by the controller from keeping its peer's
    // connection alive. Once the connection is gone, the request fails at once instead of waiting
    // for an answer.
    auto peer = peer_.lock();
    if (!peer) {
        if (completion) completion(false, std::string(wlx::kWLXSUITriggerProviderGone));
        return;
    }
    // The peer's answer (or the end of the peer) completes the request on the main queue.
    qpc_connection_send_message_with_reply(peer, wlx::WLXSUITriggerRequest{name, dictionary, reason}.message(),
                                           dispatch::Queue::main(), [completion](qpc_object_t reply) {
                                               auto r = wlx::WLXSUITriggerReply::from(reply);
                                               if (completion) completion(r.success, r.error);
                                           });
}

std::shared_ptr<WLXUIUITriggerQPCService> WLXUIUITriggerQPCService::sharedInstance() {
    static std::mutex m;
    static std::shared_ptr<WLXUIUITriggerQPCService> shared;
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            // Outlives the lock below, so the old service's destructor, which cancels connections
            // and takes the client mutex, runs after this mutex is released.
            std::shared_ptr<WLXUIUITriggerQPCService> gone;
            std::lock_guard lock(m);
            gone.swap(shared);
        });
    });
    std::lock_guard lock(m);
    if (!shared) {
        shared = std::make_shared<WLXUIUITriggerQPCService>();
        WLXNoteComponentCreated("WLXUIUITriggerQPCService");
    }
    return shared;
}

WLXUIUITriggerQPCService::WLXUIUITriggerQPCService() {
    listener_ = qpc_connection_create_mach_service(wlx::WLXSUITriggerMachServiceName, dispatch::Queue::main(),
                                                   QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener_) {
        KESTROS_LOG(log::kErr, "Whirlex: cannot serve {}", wlx::WLXSUITriggerMachServiceName);
        return;
    }
    // The handler uses the service directly, which is why the destructor cancels the listener
    // before anything else.
    qpc_connection_set_event_handler(listener_, [this](qpc_object_t peer) {
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        qpc_object_t entitled = qpc_connection_copy_entitlement_value(peer, wlx::WLXSUITriggerEntitlement);
        // The entitlement must be present, be a boolean and be true; any other value counts as a
        // refusal.
        if (!entitled || qpc_get_type(entitled) != QPC_TYPE_BOOL || !qpc_bool_get_value(entitled)) {
            ++refused_;
            KESTROS_LOG(log::kNotice, "UI trigger service: refusing a peer without {}", wlx::WLXSUITriggerEntitlement);
            qpc_connection_cancel(peer);
            return;
        }
        // The connection owns its handler, so a strong reference to itself in there would be a
        // cycle that never ends.
        std::weak_ptr<Object> weakPeer = peer;
        std::weak_ptr<Clients> weakClients = clients_;
        qpc_connection_set_event_handler(peer, [weakClients, weakPeer](qpc_object_t message) {
            if (qpc_get_type(message) == QPC_TYPE_ERROR) {
                // An interruption leaves the peer and its triggers in place; other errors are
                // taken as the end of the connection.
                if (message == QPC_ERROR_CONNECTION_INTERRUPTED) return;
                // A closed peer leaves the list with its triggers (the service may be gone by then).
                auto clients = weakClients.lock();
                if (!clients) return;
                auto p = weakPeer.lock();
                std::lock_guard lock(clients->mutex);
                for (auto it = clients->peers.begin(); it != clients->peers.end();) {
                    if (p && it->connection != p) {
                        ++it;
                        continue;
                    }
                    dropForwarded(*it);
                    it = clients->peers.erase(it);
                }
                return;
            }
            if (qpc_get_type(message) != QPC_TYPE_DICTIONARY) return;
            const auto kind = wlx::WLXSUITriggerMessageKindOf(message);
            // The listener's handler runs on the main queue as well and adds the peer to the list
            // before it returns. Handling messages through that queue means a peer's first
            // registration already finds its entry.
            dispatch::Queue::main()->async([weakClients, weakPeer, message, kind] {
                auto p = weakPeer.lock();
                if (!p) return;
                if (kind == wlx::WLXSUITriggerMessageKind::Register || kind == wlx::WLXSUITriggerMessageKind::Unregister) {
                    if (auto clients = weakClients.lock()) registerFor(clients, p, message);
                    return;
                }
                answer(p, message);
            });
        });
        // The event handler has to be set before the connection is resumed, as delivery starts
        // here.
        qpc_connection_resume(peer);
        std::lock_guard lock(clients_->mutex);
        // This entry is a strong reference and keeps the weak ones in the handler and the
        // forwarding providers valid while the peer is listed. The controller reference stays
        // empty until the first registration is taken.
        clients_->peers.push_back(Peer{peer, {}, {}});
    });
    qpc_connection_resume(listener_);
}

size_t WLXUIUITriggerQPCService::forwardedTriggerCount() const {
    std::lock_guard lock(clients_->mutex);
    size_t n = 0;
    // A name that moved to another peer counts for both until the earlier one unregisters it or
    // closes.
    for (auto& p : clients_->peers) n += p.forwarded.size();
    return n;
}

WLXUIUITriggerQPCService::~WLXUIUITriggerQPCService() {
    if (listener_) qpc_connection_cancel(listener_);
    std::vector<Peer> clients;
    {
        // The list is emptied under the lock, but the peers are dropped and cancelled outside it.
        // A close handler running at the same time can then take the mutex and finds nothing left
        // to remove.
        std::lock_guard lock(clients_->mutex);
        clients.swap(clients_->peers);
    }
    for (auto& peer : clients) {
        dropForwarded(peer);
        qpc_connection_cancel(peer.connection);
    }
}

}  // namespace whirlex
