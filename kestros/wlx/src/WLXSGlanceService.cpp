#include "kestros/wlx/WLXSGlanceService.h"

#include "kestros/base/Singleton.h"

namespace kestros::wlx {

plist::Value WLXSGlanceServiceEncodeError(const std::optional<Error>& error) {
    if (!error) return plist::Value::dictionary({});
    return plist::Value::dictionary({{"domain", error->domain()},
                                     {"code", plist::Value(int64_t(error->code()))},
                                     {"description", error->localizedDescription()}});
}

std::optional<Error> WLXSGlanceServiceDecodeError(const plist::Value& value) {
    auto domain = value.getString("domain");
    if (!domain) return std::nullopt;
    return Error(*domain, value.getInt("code").value_or(0), value.getString("description").value_or(""));
}

std::shared_ptr<const qpc::Interface<WLXSGlanceServiceServerExportedInterface>> WLXSGlanceServiceInterface() {
    using I = WLXSGlanceServiceServerExportedInterface;
    static const auto i = qpc::makeInterface<I>(
        "WLXSGlanceServiceServerExportedInterface",
        qpc::method<&I::hasMaximumNumberOfActiveGlances>("hasMaximumNumberOfActiveGlances:"),
        qpc::method<&I::isVantleKitGlanceWithIdentifierActive>("isVantleKitGlanceWithIdentifierActive:completion:",
                                                               {{"NSString"}}),
        qpc::method<&I::updateInstallStateForVantleKitGlanceWithIdentifier>(
            "updateInstallStateForVantleKitGlanceWithIdentifier:toInstallState:", {{"NSString"}, {"NSNumber"}}),
        qpc::method<&I::displayGlanceWithVantleKitIdentifier>("displayGlanceWithVantleKitIdentifier:completion:",
                                                              {{"NSString"}}),
        qpc::method<&I::dismissGlanceWithVantleKitIdentifier>("dismissGlanceWithVantleKitIdentifier:", {{"NSString"}}),
        qpc::method<&I::preheatGlanceWithVantleKitIdentifiers>("preheatGlanceWithVantleKitIdentifiers:completion:",
                                                               {{"NSArray", "NSString"}}));
    return i;
}

std::shared_ptr<WLXSGlanceService> WLXSGlanceService::sharedGlanceService() {
    static std::mutex m;
    static std::shared_ptr<WLXSGlanceService> shared;
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::shared_ptr<WLXSGlanceService> gone;
            std::lock_guard lock(m);
            gone.swap(shared);
        });
    });
    std::lock_guard lock(m);
    if (!shared) shared = std::shared_ptr<WLXSGlanceService>(new WLXSGlanceService);
    return shared;
}

WLXSGlanceService::~WLXSGlanceService() {
    if (connection_) connection_->invalidate();
}

std::shared_ptr<qpc::ObjectConnection> WLXSGlanceService::connection() {
    std::lock_guard lock(m_);
    if (!connection_) {
        connection_ = qpc::ObjectConnection::toService(kWLXSGlanceServiceName);
        connection_->setRemoteObjectInterface(WLXSGlanceServiceInterface());
        // Refused or cancelled: the next call makes a new one.
        std::weak_ptr<qpc::ObjectConnection> weak = connection_;
        std::weak_ptr<WLXSGlanceService> weakSelf = weak_from_this();
        connection_->setInvalidationHandler([weakSelf, weak] {
            auto self = weakSelf.lock();
            if (!self) return;
            std::lock_guard lock(self->m_);
            if (self->connection_ == weak.lock()) self->connection_.reset();
        });
        connection_->resume();
    }
    return connection_;
}

void WLXSGlanceService::displayGlanceWithVantleKitIdentifier(const std::string& identifier,
                                                             std::function<void(bool, std::optional<Error>)> completion) {
    using I = WLXSGlanceServiceServerExportedInterface;
    // Exactly one of the two runs.
    auto once = std::make_shared<std::once_flag>();
    auto shared = std::make_shared<std::function<void(bool, std::optional<Error>)>>(std::move(completion));
    auto finish = [once, shared](bool shown, std::optional<Error> error) {
        std::call_once(*once, [&] {
            if (*shared) (*shared)(shown, std::move(error));
        });
    };
    connection()
        ->remoteObjectProxyWithErrorHandler<I>([finish](const Error& e) { finish(false, e); })
        .call<&I::displayGlanceWithVantleKitIdentifier>(identifier, [finish](bool shown, plist::Value error) {
            finish(shown, WLXSGlanceServiceDecodeError(error));
        });
}

void WLXSGlanceService::invalidate() {
    std::shared_ptr<qpc::ObjectConnection> gone;
    {
        std::lock_guard lock(m_);
        gone.swap(connection_);
    }
    if (gone) gone->invalidate();
}

void WLXSGlanceService::dismissGlanceWithVantleKitIdentifier(const std::string& identifier) {
    using I = WLXSGlanceServiceServerExportedInterface;
    connection()->remoteObjectProxy<I>().call<&I::dismissGlanceWithVantleKitIdentifier>(identifier);
}

}  // namespace kestros::wlx
