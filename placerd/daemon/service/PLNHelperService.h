#pragma once

// The privileged installation helper's work, served as "com.quillon.PlaceronHelperService" by its
// own program (and in-process by tests). It only ever touches the device root: a package to stage
// must be a plain file or folder there (never a link), outside the daemon's own directories, and
// the items it moves keep inside the folders it made for them.

#include "placerd/daemon/service/PLNServiceProtocols.h"

// The one program the helper serves.
inline constexpr const char* PLNHelperClientProgram = "placerd";

class PLNHelperService : public PlaceronHelperServiceProtocol {
public:
    void migrateMobileContent(PLNErrorReply reply) override;
    void wipeStagingRoot(PLNErrorReply reply) override;
    void installCarrierBundle(std::string url, PLNErrorReply reply) override;
    void stageItem(std::string url, PLNResultReply reply) override;
    void createSafeHarbor(std::string identifier, int32_t containerType, std::string migrateFrom,
                          PLNErrorReply reply) override;
    void createAppSnapshot(std::string bundleID, std::string destination, bool onlyV1AppIfPresent,
                           bool placeholderOnly, PLNResultReply reply) override;

    // Serves the helper's named service until the process ends; false when the name is taken.
    static bool listen();
    // Whether the peer may use the helper: only the installed installation daemon, as the
    // platform identifies the program the peer runs. A refusal is logged.
    static bool admitsClient(const kestros::qpc::ObjectConnection& connection);
};
