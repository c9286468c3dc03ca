#pragma once

// A best-app client as the system shell is one: it connects to the manager's best-app service
// over the in-process transport, calls the service and keeps every change message it is sent.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/activity/BestAppProtocol.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "trailmand/Server/TRKBestAppSuggestionClientProcess.h"
#include "trailmand/Server/TRKPivantaManager.h"

namespace trailmand::testing {

struct BestAppChange {
    std::optional<std::string> uuid;
    int64_t type = -1;
    std::optional<kestros::plist::Value> options;
    std::optional<std::string> bundleIdentifier, activityType, dynamicIdentifier;
    std::optional<double> when;
    double confidence = -1;
    std::optional<std::string> deviceName, deviceIdentifier, deviceType;
};

struct ChangeRecorder : kestros::activity::TRKBestAppSuggestionManagerResponseProtocol {
    std::mutex m;
    std::vector<BestAppChange> changes;
    void notifyBestAppChanged(std::optional<std::string> uuid, int64_t type, std::optional<kestros::plist::Value> options,
                              std::optional<std::string> bundleIdentifier, std::optional<std::string> activityType,
                              std::optional<std::string> dynamicIdentifier, std::optional<double> when, double confidence,
                              std::optional<std::string> deviceName, std::optional<std::string> deviceIdentifier,
                              std::optional<std::string> deviceType) override {
        std::lock_guard l(m);
        changes.push_back({std::move(uuid), type, std::move(options), std::move(bundleIdentifier), std::move(activityType),
                           std::move(dynamicIdentifier), when, confidence, std::move(deviceName),
                           std::move(deviceIdentifier), std::move(deviceType)});
    }
    size_t count() {
        std::lock_guard l(m);
        return changes.size();
    }
    BestAppChange last() {
        std::lock_guard l(m);
        return changes.empty() ? BestAppChange{} : changes.back();
    }
};

// One connection to the best-app service with the entitlement.
struct ShellClient {
    std::shared_ptr<ChangeRecorder> recorder = std::make_shared<ChangeRecorder>();
    kestros::qpc::ObjectConnection::Ptr connection;

    explicit ShellClient(const std::string& service = kTRKBestAppServiceName, int pid = 3301) {
        kestros::qpc::PeerIdentity id;
        id.pid = pid;
        id.uid = 501;
        id.program = "lanternshell";
        id.entitlements = kestros::plist::Value::dictionary({{kTRKBestAppEntitlement, kestros::plist::Value(true)}});
        kestros::qpc::testing::setNextClientIdentity(id);
        connection = kestros::qpc::ObjectConnection::toService(service);
        connection->setRemoteObjectInterface(kestros::activity::bestAppSuggestionManagerInterface());
        connection->setExportedInterface(kestros::activity::bestAppSuggestionManagerResponseInterface());
        connection->setExportedObject<kestros::activity::TRKBestAppSuggestionManagerResponseProtocol>(recorder);
        connection->resume();
    }
    ~ShellClient() {
        if (connection) connection->invalidate();
    }
    kestros::qpc::Proxy<kestros::activity::TRKBestAppSuggestionManagerProtocol> proxy() {
        return connection->remoteObjectProxyWithErrorHandler<kestros::activity::TRKBestAppSuggestionManagerProtocol>(
            [](const kestros::Error& e) { ADD_FAILURE() << "best-app call failed: " << e.description(); });
    }
};

// The environment of a manager whose best-app connections are served as in the daemon.
inline TRKPivantaManagerEnvironment bestAppEnvironment() {
    TRKPivantaManagerEnvironment env;
    env.configureBestAppConnection = TRKConfigureBestAppSuggestionConnection;
    return env;
}

}  // namespace trailmand::testing
