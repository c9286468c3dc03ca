#include <algorithm>
#include <mutex>
#include <set>

#include "kestros/telephony/FNKServerConnection.h"
#include "kestros/telephony/TelvaneDataContexts.h"

namespace kestros::telephony {

class FNKDataConnection : public std::enable_shared_from_this<FNKDataConnection> {
public:
    std::string identifier;
    FNKNotificationCallback callback;
    std::shared_ptr<FNKDataContextProvider> provider;
    std::mutex mutex;
    dispatch::QueuePtr queue;
    std::set<std::string> names;
    bool valid = true;
};

namespace {

struct Registry {
    std::mutex mutex;
    std::shared_ptr<FNKDataContextProvider> provider;
    std::shared_ptr<FNKDataContextProvider> daemon;  // the telephony daemon's service, made on first use
    std::vector<std::weak_ptr<FNKDataConnection>> connections;
};

Registry& registry() {
    static Registry* r = new Registry();  // outlives queue threads that still deliver at exit
    return *r;
}

constexpr FNKStatus kNoConnection{kFNKErrorDomainPosix, 57};  // not connected

std::shared_ptr<FNKDataContextProvider> providerOf(const FNKDataConnectionRef& c) {
    if (!c) return nullptr;
    std::lock_guard l(c->mutex);
    return c->valid ? c->provider : nullptr;
}

}  // namespace

void setDataContextProvider(std::shared_ptr<FNKDataContextProvider> provider) {
    std::lock_guard l(registry().mutex);
    registry().provider = std::move(provider);
    // The daemon's service is made afresh on its next use: no connection of an earlier one lingers.
    registry().daemon.reset();
}

void deliverDataContextNotification(const std::string& name, const plist::Value& info) {
    std::vector<FNKDataConnectionRef> targets;
    {
        std::lock_guard l(registry().mutex);
        auto& list = registry().connections;
        list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
        for (auto& w : list) {
            if (auto c = w.lock()) targets.push_back(c);
        }
    }
    for (auto& c : targets) {
        dispatch::QueuePtr queue;
        {
            std::lock_guard l(c->mutex);
            if (!c->valid || !c->names.count(name)) continue;
            queue = c->queue ? c->queue : dispatch::Queue::main();
        }
        std::weak_ptr<FNKDataConnection> weak = c;
        queue->async([weak, name, info] {
            auto self = weak.lock();
            if (!self) return;
            FNKNotificationCallback cb;
            {
                std::lock_guard l(self->mutex);
                if (!self->valid) return;
                cb = self->callback;
            }
            if (cb) cb(self, name, info);
        });
    }
}

FNKDataConnectionRef _FNKServerConnectionCreateWithIdentifier(const std::string& identifier,
                                                              FNKNotificationCallback callback) {
    std::shared_ptr<FNKDataContextProvider> provider;
    {
        std::lock_guard l(registry().mutex);
        auto& r = registry();
        if (!r.provider && !r.daemon) r.daemon = makeTelvaneDataContextProvider();
        provider = r.provider ? r.provider : r.daemon;
    }
    if (!provider->open(identifier).ok()) return nullptr;
    auto c = std::make_shared<FNKDataConnection>();
    c->identifier = identifier;
    c->callback = std::move(callback);
    c->provider = provider;
    std::lock_guard l(registry().mutex);
    registry().connections.push_back(c);
    return c;
}

void FNKServerConnectionInvalidate(const FNKDataConnectionRef& connection) {
    if (!connection) return;
    std::lock_guard l(connection->mutex);
    connection->valid = false;
    connection->callback = nullptr;
    connection->provider.reset();
}

void _FNKServerConnectionSetTargetQueue(const FNKDataConnectionRef& connection, dispatch::QueuePtr queue) {
    if (!connection) return;
    std::lock_guard l(connection->mutex);
    connection->queue = std::move(queue);
}

FNKStatus _FNKServerConnectionRegisterForNotification(const FNKDataConnectionRef& connection, const std::string& name) {
    if (!connection) return kNoConnection;
    std::lock_guard l(connection->mutex);
    if (!connection->valid) return kNoConnection;
    connection->names.insert(name);
    return {};
}

#define KESTROS_FNK_FORWARD(call)                 \
    auto provider = providerOf(connection);       \
    if (!provider) return kNoConnection;          \
    return provider->call

FNKStatus _FNKServerConnectionGetDataServiceAvailability(const FNKDataConnectionRef& connection, plist::Value* out) {
    KESTROS_FNK_FORWARD(getDataServiceAvailability(out));
}
FNKStatus _FNKServerConnectionGetPacketContextCount(const FNKDataConnectionRef& connection, int32_t* count) {
    KESTROS_FNK_FORWARD(getPacketContextCount(count));
}
FNKStatus _FNKServerConnectionIsDataAttached(const FNKDataConnectionRef& connection, bool* attached) {
    KESTROS_FNK_FORWARD(isDataAttached(attached));
}
FNKStatus _FNKServerConnectionCopyPacketContextInterfaceName(const FNKDataConnectionRef& connection, int32_t index,
                                                             std::optional<std::string>* name) {
    KESTROS_FNK_FORWARD(copyPacketContextInterfaceName(index, name));
}
FNKStatus _FNKServerConnectionCopyDataStatus(const FNKDataConnectionRef& connection, int32_t context,
                                             plist::Value* out) {
    KESTROS_FNK_FORWARD(copyDataStatus(context, out));
}
FNKStatus _FNKServerConnectionCopyPacketContextInterfaceNameByServiceType(const FNKDataConnectionRef& connection,
                                                                          const std::string& serviceType,
                                                                          std::optional<std::string>* name) {
    KESTROS_FNK_FORWARD(copyPacketContextInterfaceNameByServiceType(serviceType, name));
}
FNKStatus _FNKServerConnectionSetPacketProtocolActiveByServiceType(const FNKDataConnectionRef& connection,
                                                                   const std::string& serviceType, int protocol,
                                                                   bool active) {
    KESTROS_FNK_FORWARD(setPacketProtocolActiveByServiceType(serviceType, protocol, active));
}
FNKStatus _FNKServerConnectionIsInHomeCountry(const FNKDataConnectionRef& connection, bool* home) {
    KESTROS_FNK_FORWARD(isInHomeCountry(home));
}
FNKStatus _FNKServerConnectionGetRegistrationStatus(const FNKDataConnectionRef& connection, std::string* status) {
    KESTROS_FNK_FORWARD(getRegistrationStatus(status));
}

#undef KESTROS_FNK_FORWARD

}  // namespace kestros::telephony
