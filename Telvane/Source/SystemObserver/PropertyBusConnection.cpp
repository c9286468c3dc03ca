#include "Telvane/Source/SystemObserver/PropertyBusConnection.h"

#include <mutex>

#include "Telvane/Source/TVNRestServer/TVNRestServer.h"

namespace {

std::mutex& factoryMutex() {
    static std::mutex m;
    return m;
}
std::function<kestros::qpc::qpc_connection_t()>& factory() {
    static std::function<kestros::qpc::qpc_connection_t()> f;
    return f;
}

}  // namespace

kestros::qpc::qpc_connection_t createPropertyBusConnection() {
    std::function<kestros::qpc::qpc_connection_t()> f;
    {
        std::lock_guard lock(factoryMutex());
        f = factory();
    }
    if (f) return f();
    return TVNRestServer::createLocalConnection();
}

void setPropertyBusConnectionFactory(std::function<kestros::qpc::qpc_connection_t()> f) {
    std::lock_guard lock(factoryMutex());
    factory() = std::move(f);
}
