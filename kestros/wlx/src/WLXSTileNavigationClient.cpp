#include "kestros/wlx/WLXSTileNavigationClient.h"

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"
#include "kestros/wlx/WLXSConstants.h"

namespace kestros::wlx {

WLXSTileNavigationClient& WLXSTileNavigationClient::sharedInstance() {
    static WLXSTileNavigationClient* s = [] {
        auto* created = new WLXSTileNavigationClient;
        registerSingletonReset([created] { created->reset_(); });
        return created;
    }();
    return *s;
}

void WLXSTileNavigationClient::reset_() {
    qpc::qpc_connection_t gone;
    {
        std::lock_guard l(m_);
        gone = std::move(connection_);
        connection_.reset();
        queue_.reset();
    }
    if (gone) qpc::qpc_connection_cancel(gone);
}

void WLXSTileNavigationClient::send_(const char* request, bool animated,
                                     std::function<void(const qpc::qpc_object_t&)> reply) {
    qpc::qpc_connection_t c;
    dispatch::QueuePtr queue;
    {
        std::lock_guard l(m_);
        if (!queue_) queue_ = dispatch::Queue::createSerial("com.quillon.kestros.wlx.tilenavigation.client");
        queue = queue_;
        if (!connection_) {
            if (auto made = qpc::qpc_connection_create_mach_service(kWLXSTileNavigationServiceName, queue_, 0)) {
                const void* id = made.get();
                // Refused or gone: the next request connects again.
                qpc::qpc_connection_set_event_handler(made, [this, id](qpc::qpc_object_t event) {
                    if (qpc::qpc_get_type(event) != qpc::QPC_TYPE_ERROR) return;
                    std::lock_guard l(m_);
                    if (connection_.get() == id) connection_.reset();
                });
                qpc::qpc_connection_resume(made);
                connection_ = made;
            }
        }
        c = connection_;
    }
    if (!c) {
        queue->async([reply] { reply(nullptr); });
        return;
    }
    auto message = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(message, kWLXSTileNavigationRequestKey, request);
    qpc::qpc_dictionary_set_bool(message, kWLXSTileNavigationAnimatedKey, animated);
    qpc::qpc_connection_send_message_with_reply(c, message, nullptr, std::move(reply));
}

void WLXSTileNavigationClient::navigateToClock(bool animated, std::function<void(bool)> completion) {
    send_("navigateToClock", animated, [completion](const qpc::qpc_object_t& reply) {
        const bool ok = reply && qpc::qpc_get_type(reply) == qpc::QPC_TYPE_DICTIONARY &&
                        qpc::qpc_dictionary_get_bool(reply, kWLXSTileNavigationSuccessKey);
        if (completion) completion(ok);
    });
}

}  // namespace kestros::wlx
