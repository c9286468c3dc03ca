#pragma once

// The shell's glance service as its clients and the shell both speak it: app glances' active
// state and limit, install-state changes, showing one as an alert, and preheating.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"

namespace kestros::wlx {

inline constexpr const char* kWLXSGlanceServiceName = "com.quillon.whirlex.glanceservice";
// What a client must hold to be served.
inline constexpr const char* kWLXSGlanceServiceEntitlement = "com.quillon.whirlex.glanceservice";

// Errors travel as {"domain", "code", "description"}; no error is an empty dictionary.
plist::Value WLXSGlanceServiceEncodeError(const std::optional<Error>& error);
std::optional<Error> WLXSGlanceServiceDecodeError(const plist::Value& value);

struct WLXSGlanceServiceServerExportedInterface {
    virtual ~WLXSGlanceServiceServerExportedInterface() = default;
    virtual void hasMaximumNumberOfActiveGlances(std::function<void(bool)> completion) = 0;
    virtual void isVantleKitGlanceWithIdentifierActive(std::string identifier, std::function<void(bool)> completion) = 0;
    virtual void updateInstallStateForVantleKitGlanceWithIdentifier(std::string identifier, uint64_t installState) = 0;
    virtual void displayGlanceWithVantleKitIdentifier(std::string identifier,
                                                      std::function<void(bool, plist::Value)> completion) = 0;
    virtual void dismissGlanceWithVantleKitIdentifier(std::string identifier) = 0;
    virtual void preheatGlanceWithVantleKitIdentifiers(std::vector<std::string> identifiers,
                                                       std::function<void(bool, plist::Value)> completion) = 0;
};
std::shared_ptr<const qpc::Interface<WLXSGlanceServiceServerExportedInterface>> WLXSGlanceServiceInterface();

// The client of the shell's glance service: one connection, made at the first call (and again
// after the shell went away). A completion runs once, on the connection's queue, with the
// service's answer or with the connection's failure.
class WLXSGlanceService : public std::enable_shared_from_this<WLXSGlanceService> {
public:
    static std::shared_ptr<WLXSGlanceService> sharedGlanceService();
    ~WLXSGlanceService();
    void displayGlanceWithVantleKitIdentifier(const std::string& identifier,
                                              std::function<void(bool, std::optional<Error>)> completion);
    void dismissGlanceWithVantleKitIdentifier(const std::string& identifier);
    // Drops the connection; the next call makes a new one.
    void invalidate();

private:
    std::shared_ptr<qpc::ObjectConnection> connection();

    std::mutex m_;
    std::shared_ptr<qpc::ObjectConnection> connection_;
};

}  // namespace kestros::wlx
