#include "kestros/accessibility/AXEventServer.h"

#include "AXClient.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Convert.h"
#include "kestros/time/Clock.h"

namespace kestros::accessibility {

namespace {

// Enough for a test or a scripted session; the oldest go first.
constexpr size_t kMaxLocal = 4096;

std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}

std::unique_ptr<AXEventServer>& sharedSlot() {
    static std::unique_ptr<AXEventServer> slot;
    return slot;
}

int64_t wireKind(AXPostedEvent::Kind k) {
    switch (k) {
        case AXPostedEvent::Kind::Event: return 0;
        case AXPostedEvent::Kind::SystemEvent: return 1;
        case AXPostedEvent::Kind::KeyEvent: return 2;
        case AXPostedEvent::Kind::Wake: return 3;
    }
    return 0;
}

}  // namespace

struct AXEventServer::Impl {
    mutable std::mutex m;
    std::vector<AXPostedEvent> posted;
    uint64_t senderID = 0;
};

AXEventServer::AXEventServer() : impl_(std::make_unique<Impl>()) {}
AXEventServer::~AXEventServer() = default;

AXEventServer& AXEventServer::shared() {
    static std::once_flag once;
    std::call_once(once, [] { registerSingletonReset([] { resetForTests(); }); });
    std::lock_guard l(sharedMutex());
    if (!sharedSlot()) sharedSlot() = std::make_unique<AXEventServer>();
    return *sharedSlot();
}

void AXEventServer::resetForTests() {
    std::unique_ptr<AXEventServer> old;
    std::lock_guard l(sharedMutex());
    old = std::move(sharedSlot());
}

uint64_t AXEventServer::senderID() {
    {
        std::lock_guard l(impl_->m);
        if (impl_->senderID) return impl_->senderID;
    }
    auto hello = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(hello, "op", "hello");
    auto reply = detail::AXClient::shared().sendSync(hello);
    if (!reply) return 0;
    const uint64_t id = qpc::qpc_dictionary_get_uint64(*reply, "senderID");
    std::lock_guard l(impl_->m);
    impl_->senderID = id;
    return id;
}

void AXEventServer::send(AXPostedEvent::Kind kind, const AXEventRecord& record, uint64_t claimed) {
    {
        std::lock_guard l(impl_->m);
        if (impl_->posted.size() >= kMaxLocal) impl_->posted.erase(impl_->posted.begin());
        AXPostedEvent e;
        e.kind = kind;
        e.record = record;
        e.claimedSenderID = claimed;
        impl_->posted.push_back(std::move(e));
    }
    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(m, "op", "post");
    qpc::qpc_dictionary_set_int64(m, "kind", wireKind(kind));
    qpc::qpc_dictionary_set_uint64(m, "claimed", claimed);
    if (kind != AXPostedEvent::Kind::Wake) {
        const auto bytes = record.serialize();
        qpc::qpc_dictionary_set_data(m, "record", bytes.data(), bytes.size());
    }
    detail::AXClient::shared().send(m);
}

void AXEventServer::postEvent(const AXEventRecord& record) { send(AXPostedEvent::Kind::Event, record, record.senderID); }

void AXEventServer::sendHIDSystemEvent(const AXEventRecord& record, uint64_t claimedSenderID) {
    if (!isButtonEventType(record.type)) {
        // Anything else is an ordinary record (a touch made by the screen reader's automation).
        send(AXPostedEvent::Kind::Event, record, claimedSenderID);
        return;
    }
    send(AXPostedEvent::Kind::SystemEvent, record, claimedSenderID);
}

void AXEventServer::postSystemButtonEvent(AXEventType type) {
    send(AXPostedEvent::Kind::SystemEvent, AXEventRecord::button(type, time::ticks()), 0);
}

void AXEventServer::postKeyEvent(const AXEventRecord& record) { send(AXPostedEvent::Kind::KeyEvent, record, record.senderID); }

void AXEventServer::wake() { send(AXPostedEvent::Kind::Wake, AXEventRecord{}, 0); }

uint32_t AXEventServer::contextIdHostingContextId(uint32_t) const { return 0; }

Result<uint64_t> AXEventServer::addApplicationEventHandler(ApplicationEventHandler handler) {
    auto shared = std::make_shared<ApplicationEventHandler>(std::move(handler));
    auto& client = detail::AXClient::shared();
    const uint64_t token = client.addMessageSink("event", [shared](const qpc::qpc_object_t& message) {
        size_t length = 0;
        const void* bytes = qpc::qpc_dictionary_get_data(message, "record", &length);
        auto record = AXEventRecord::rebuild(static_cast<const uint8_t*>(bytes), bytes ? length : 0);
        if (!record) {
            KESTROS_LOG(log::kInfo, "accessibility: dropping a delivered record: {}", record.error().localizedDescription());
            return;
        }
        (*shared)(*record);
    });
    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(m, "op", "subscribeEvents");
    auto reply = client.sendSync(m);
    if (!reply) {
        client.removeMessageSink(token);
        return reply.error();
    }
    return token;
}

void AXEventServer::removeApplicationEventHandler(uint64_t token) { detail::AXClient::shared().removeMessageSink(token); }

std::vector<AXPostedEvent> AXEventServer::postedEvents() const {
    std::lock_guard l(impl_->m);
    return impl_->posted;
}

Result<plist::Value> AXEventServer::copyServerEvents() const {
    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(m, "op", "copy");
    qpc::qpc_dictionary_set_string(m, "what", "events");
    auto reply = detail::AXClient::shared().sendSync(m);
    if (!reply) return reply.error();
    auto items = qpc::toPlist(qpc::qpc_dictionary_get_value(*reply, "items"));
    if (!items) return items.error();
    return *items;
}

}  // namespace kestros::accessibility
