#pragma once

// The daemon's client of the privileged installation helper: one synchronous call per client
// object, after which the connection is gone (a second call fails).

#include <memory>

#include "kestros/qpc/Interface.h"
#include "placerd/daemon/service/PLNServiceProtocols.h"

class PLNHelperServiceClient {
public:
    // None when no connection can be made.
    static std::unique_ptr<PLNHelperServiceClient> create();
    ~PLNHelperServiceClient();

    Status migrateMobileContent();
    Status wipeStagingRoot();
    Status installCarrierBundleAtURL(const fs::path& url);
    Result<fs::path> stageItemAtURL(const fs::path& url);
    Status createSafeHarbor(const std::string& identifier, int32_t containerType, const fs::path& migrateFrom);
    Result<PLNValue> createAppSnapshot(const std::string& bundleID, const fs::path& destination, bool onlyV1AppIfPresent,
                                       bool placeholderOnly);

    // Tests answer the calls in-process instead of over a connection (nullptr restores).
    static void setInProcessServiceForTests(std::shared_ptr<PlaceronHelperServiceProtocol> service);

private:
    PLNHelperServiceClient() = default;
    template <class F>
    std::optional<Error> callService(F&& call);
    void invalidateObject();

    kestros::qpc::ObjectConnection::Ptr connection_;
    std::shared_ptr<PlaceronHelperServiceProtocol> inProcess_;
    bool used_ = false;
};
