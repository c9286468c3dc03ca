#include "kestros/accessibility/AXEventTap.h"

#include <mutex>
#include <set>

#include "AXClient.h"
#include "kestros/accessibility/AXConstants.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Api.h"

namespace kestros::accessibility {

uint32_t eventTapMaskForType(AXEventType type) {
    if (type == kAXEventTypeHand) return kAXEventTapMaskHand;
    if (isKeyEventType(type)) return kAXEventTapMaskKey;
    if (isButtonEventType(type)) return kAXEventTapMaskButton;
    if (type == kAXEventTypeCrown) return kAXEventTapMaskCrown;
    return 0;
}

struct AXEventTap::Impl : std::enable_shared_from_this<AXEventTap::Impl> {
    dispatch::QueuePtr queue;
    std::mutex m;
    Filter filter;
    bool ignoresSystemEvents = false;
    uint32_t mask = 0;
    std::set<std::string> reasons;
    qpc::qpc_connection_t connection;
    std::atomic<uint64_t> ownSenderID{0};
    std::atomic<uint64_t> filtered{0};
    // What the server is told at registration (kept for registering again).
    qpc::qpc_object_t registration;
    std::string identifier;

    void handle(const qpc::qpc_object_t& message);
    void registerAgain();
};

namespace {
// How long a tap waits before it asks a server that is not back yet again.
constexpr time::Duration kRegisterRetry = std::chrono::seconds(1);
}

// The server went away with the tap's registration: a new server (the launcher starts one on
// demand, the next send reaches it) is told again, until it answers or the tap is ended.
void AXEventTap::Impl::registerAgain() {
    qpc::qpc_connection_t c;
    qpc::qpc_object_t request;
    {
        std::lock_guard l(m);
        if (reasons.empty() || !connection || !registration) return;
        c = connection;
        request = qpc::qpc_copy(registration);
    }
    std::weak_ptr<Impl> weak = weak_from_this();
    qpc::qpc_connection_send_message_with_reply(c, request, queue, [weak](qpc::qpc_object_t reply) {
        auto self = weak.lock();
        if (!self) return;
        auto answer = detail::replyOrError(reply, "event server");
        if (answer) {
            self->ownSenderID.store(qpc::qpc_dictionary_get_uint64(*answer, "senderID"));
            KESTROS_LOG(log::kNotice, "event tap \"{}\": registered again with a new event server", self->identifier);
            return;
        }
        std::weak_ptr<Impl> again = self;
        self->queue->after(kRegisterRetry, [again] {
            if (auto s = again.lock()) s->registerAgain();
        });
    });
}

void AXEventTap::Impl::handle(const qpc::qpc_object_t& message) {
    if (message == QPC_ERROR_CONNECTION_INTERRUPTED) {
        KESTROS_LOG(log::kNotice, "event tap \"{}\": the event server went away", identifier);
        registerAgain();
        return;
    }
    if (qpc::qpc_get_type(message) != qpc::QPC_TYPE_DICTIONARY) return;
    const char* op = qpc::qpc_dictionary_get_string(message, "op");
    if (!op || std::string(op) != "filter") return;
    auto reply = qpc::qpc_dictionary_create_reply(message);
    bool consumed = false;
    size_t length = 0;
    const void* bytes = qpc::qpc_dictionary_get_data(message, "record", &length);
    auto record = AXEventRecord::rebuild(static_cast<const uint8_t*>(bytes), bytes ? length : 0);
    if (!record) {
        KESTROS_LOG(log::kInfo, "event tap: passing a record it cannot read: {}", record.error().localizedDescription());
    } else if (record->senderID != ownSenderID.load()) {
        Filter f;
        {
            std::lock_guard l(m);
            f = filter;
        }
        filtered.fetch_add(1);
        if (f) consumed = f(*record);
    }
    if (!reply) return;
    qpc::qpc_dictionary_set_bool(reply, "consumed", consumed);
    qpc::qpc_connection_t c;
    {
        std::lock_guard l(m);
        c = connection;
    }
    if (c) qpc::qpc_connection_send_message(c, reply);
}

AXEventTap::AXEventTap(std::string identifier, int32_t priority, std::optional<std::string> systemIdentifier,
                       int32_t systemPriority)
    : identifier_(std::move(identifier)),
      priority_(priority),
      systemIdentifier_(std::move(systemIdentifier)),
      systemPriority_(systemPriority),
      impl_(std::make_shared<Impl>()) {
    impl_->queue = dispatch::Queue::createSerial("kestros.accessibility.tap." + identifier_);
    impl_->identifier = identifier_;
}

uint64_t AXEventTap::ownSenderID() const { return impl_->ownSenderID.load(); }
uint64_t AXEventTap::filteredCount() const { return impl_->filtered.load(); }

std::shared_ptr<AXEventTap> AXEventTap::create(std::string identifier, int32_t priority,
                                               std::optional<std::string> systemEventTapIdentifier,
                                               int32_t systemEventTapPriority) {
    return std::shared_ptr<AXEventTap>(
        new AXEventTap(std::move(identifier), priority, std::move(systemEventTapIdentifier), systemEventTapPriority));
}

AXEventTap::~AXEventTap() {
    qpc::qpc_connection_t c;
    {
        std::lock_guard l(impl_->m);
        c = std::move(impl_->connection);
        impl_->filter = nullptr;
    }
    if (c) qpc::qpc_connection_cancel(c);
}

void AXEventTap::setIgnoresAllSystemEvents(bool ignore) {
    std::lock_guard l(impl_->m);
    impl_->ignoresSystemEvents = ignore;
}

void AXEventTap::setFilterMask(uint32_t mask) {
    std::lock_guard l(impl_->m);
    impl_->mask = mask;
}

void AXEventTap::setFilter(Filter filter) {
    std::lock_guard l(impl_->m);
    impl_->filter = std::move(filter);
}

bool AXEventTap::isHandling() const {
    std::lock_guard l(impl_->m);
    return !impl_->reasons.empty() && impl_->connection;
}

Status AXEventTap::beginHandlingHIDEventsForReason(const std::string& reason) {
    qpc::qpc_object_t request = qpc::qpc_dictionary_create();
    qpc::qpc_connection_t c;
    {
        std::lock_guard l(impl_->m);
        const bool first = impl_->reasons.empty() || !impl_->connection;
        impl_->reasons.insert(reason);
        if (!first) return {};
        if (!impl_->connection) {
            impl_->connection = qpc::qpc_connection_create_mach_service(kAXSystemServerService, impl_->queue, 0);
            if (!impl_->connection) return Error("kestros.accessibility", 2, "no connection to the event server");
            std::weak_ptr<Impl> weak = impl_;
            qpc::qpc_connection_set_event_handler(impl_->connection, [weak](qpc::qpc_object_t m) {
                if (auto self = weak.lock()) self->handle(m);
            });
            qpc::qpc_connection_resume(impl_->connection);
        }
        c = impl_->connection;
        qpc::qpc_dictionary_set_string(request, "op", "tap");
        qpc::qpc_dictionary_set_string(request, "identifier", identifier_.c_str());
        qpc::qpc_dictionary_set_int64(request, "priority", priority_);
        if (systemIdentifier_) qpc::qpc_dictionary_set_string(request, "systemIdentifier", systemIdentifier_->c_str());
        qpc::qpc_dictionary_set_int64(request, "systemPriority", systemPriority_);
        qpc::qpc_dictionary_set_bool(request, "ignoresSystemEvents", impl_->ignoresSystemEvents);
        qpc::qpc_dictionary_set_uint64(request, "mask", impl_->mask);
        impl_->registration = qpc::qpc_copy(request);
    }
    auto reply = detail::replyOrError(qpc::qpc_connection_send_message_with_reply_sync(c, request), "event server");
    if (!reply) {
        KESTROS_LOG(log::kNotice, "event tap \"{}\": cannot begin for \"{}\": {}", identifier_, reason,
                    reply.error().localizedDescription());
        qpc::qpc_connection_t gone;
        {
            std::lock_guard l(impl_->m);
            impl_->reasons.erase(reason);
            gone = std::move(impl_->connection);
        }
        if (gone) qpc::qpc_connection_cancel(gone);
        return reply.error();
    }
    impl_->ownSenderID.store(qpc::qpc_dictionary_get_uint64(*reply, "senderID"));
    KESTROS_LOG(log::kInfo, "event tap \"{}\": handling records for \"{}\"", identifier_, reason);
    return {};
}

void AXEventTap::endHandlingHIDEventsForReason(const std::string& reason) {
    qpc::qpc_connection_t gone;
    {
        std::lock_guard l(impl_->m);
        if (!impl_->reasons.erase(reason) || !impl_->reasons.empty()) return;
        gone = std::move(impl_->connection);
    }
    KESTROS_LOG(log::kInfo, "event tap \"{}\": no longer handling records ({})", identifier_, reason);
    // Closing the connection takes the tap off the server.
    if (gone) qpc::qpc_connection_cancel(gone);
}

}  // namespace kestros::accessibility
