#pragma once

// One client of the custom-vocabulary sync service. A sync for a bundle registers the caller's
// own application (named by its connection's application identifier), never one it merely names.

#include <optional>
#include <string>

#include "kestros/af/AFServices.h"
#include "kestros/qpc/Interface.h"

class VLDNeurelSyncConnection : public kestros::af::AFNeurelSyncService {
public:
    // callerBundleIdentifier: the application the connection belongs to, none when it names none.
    explicit VLDNeurelSyncConnection(std::optional<std::string> callerBundleIdentifier = std::nullopt)
        : callerBundleIdentifier_(std::move(callerBundleIdentifier)) {}
    // The bundle identifier of the connection's "application-identifier" entitlement (its team
    // prefix dropped); none without one.
    static std::optional<std::string> callerBundleIdentifierForConnection(const kestros::qpc::ObjectConnection& connection);

    void askForSync() override;
    void syncForBundleID(std::string bundleIdentifier) override;

private:
    std::optional<std::string> callerBundleIdentifier_;
};
