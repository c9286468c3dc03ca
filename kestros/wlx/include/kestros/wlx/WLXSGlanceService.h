#pragma once

// The shell's glance service as its clients and the shell both speak it: app glances' active
// state and limit, install-state changes, showing one as an alert, and preheating.

#include <cstdint>
#include <functional>
#include <memory>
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

}  // namespace kestros::wlx
