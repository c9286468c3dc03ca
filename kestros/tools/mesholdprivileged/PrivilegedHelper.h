#pragma once

// The network daemon's privileged helper, as a stand-in: the work the daemon may not do itself
// (the kernel's I/O throttling value, opportunistic mode of interfaces, merging and hashing its
// settings files, making its data folder, writing a settings key), served on
// "com.quillon.meshold_privileged". Requests are dictionaries with "type"; every reply carries
// "result" (0 or an error number).

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"

namespace kestros::tools {

inline constexpr const char* kMesholdPrivilegedServiceName = "com.quillon.meshold_privileged";
// Peers other than root need this entitlement (boolean true).
inline constexpr const char* kMesholdPrivilegedEntitlement = "com.quillon.meshold_privileged.client";
// The relay service-hash key: a setting of 16 ASCII characters in a property list only root may
// read or write, handed to the daemon in the settings reply beside (never inside) the settings.
inline constexpr const char* kMesholdPrivateSettingsFile = "/var/root/Library/Preferences/com.quillon.meshold.private.plist";
inline constexpr const char* kPipenelServiceHashKeySetting = "pipenel_service_hash_key";
inline constexpr size_t kPipenelServiceHashKeyLength = 16;

class MesholdPrivilegedHelper : public std::enable_shared_from_this<MesholdPrivilegedHelper> {
public:
    // Listens on the service; nullptr when the name is taken.
    static std::shared_ptr<MesholdPrivilegedHelper> start(dispatch::QueuePtr queue = nullptr);
    ~MesholdPrivilegedHelper();
    void stop();

    // One request from a peer running as uid/gid; the reply to send.
    qpc::qpc_object_t handle(const qpc::qpc_object_t& request, uid_t peerUid, gid_t peerGid);

    // handle() of a helper that listens on nothing.
    static qpc::qpc_object_t handleForTests(const qpc::qpc_object_t& request, uid_t peerUid, gid_t peerGid);

    // The merged settings (the managed file's keys over the local file's) and their hash.
    static qpc::qpc_object_t mergedSettings(uint64_t* hash);
    // The relay service-hash key from the private settings file; false when it is missing or the
    // file is not the helper's own alone (then nothing is read from it).
    static bool serviceHashKey(uint8_t key[kPipenelServiceHashKeyLength]);
    // The file a settings prefix names (the daemon's own for an empty one); empty when refused.
    static std::string settingsFileForPrefix(const std::string& prefix);

    uint64_t requestsHandled() const;
    // Copies of the requests handled so far (tests look at what a client sent).
    std::vector<qpc::qpc_object_t> requests() const;
    // Cuts every client off, as a crash of the helper would.
    void dropConnections();

    struct Private;
    MesholdPrivilegedHelper(Private, dispatch::QueuePtr queue);

private:
    qpc::qpc_object_t setOpportunistic(const qpc::qpc_object_t& request);
    qpc::qpc_object_t createDirectory(const qpc::qpc_object_t& request, uid_t uid, gid_t gid);
    qpc::qpc_object_t setSettings(const qpc::qpc_object_t& request);

    dispatch::QueuePtr queue_;
    qpc::qpc_connection_t listener_;
    mutable std::mutex mutex_;
    std::map<std::string, uint64_t> opportunisticUsers_;
    uint64_t handled_ = 0;
    std::vector<qpc::qpc_object_t> requests_;
    std::vector<std::weak_ptr<qpc::Object>> peers_;
};

}  // namespace kestros::tools
