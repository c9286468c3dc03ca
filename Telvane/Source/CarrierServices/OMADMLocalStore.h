#pragma once
// OMA-DM's small persistent key-value store ("IMSCredentials" and the like), kept in the
// daemon's keychain cache "com.quillon.omadm" as a binary property list. Its first successful
// load moves the keys of the older preference-domain copy into it. Nothing is loaded, saved or
// answered unless OMA-DM is in use.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

inline constexpr const char* kOMADMStoreName = "com.quillon.omadm";
inline constexpr const char* kOMADMSimulatedRestoreStatusKey = "OMADM::SimulatedRestoreStatus";

class OMADMLocalStore {
public:
    // How a read of the keychain item ended. Only kNotFound leads to migration: any other error
    // may hide a store that exists, so the load is tried again at the next access.
    enum class ReadStatus { kFound, kNotFound, kRetry };
    struct Backend {
        std::function<bool()> usingOMADM;
        std::function<ReadStatus(std::optional<kestros::plist::Value>* data)> read;
        std::function<bool(const kestros::plist::Value& data)> write;
        // The simulated status of the persistent property, when set (0 found, 1 not found, else
        // retry).
        std::function<std::optional<int>()> simulatedStatus;
    };
    static Backend defaultBackend();

    // The one store of the process, created and loaded on first use.
    static std::shared_ptr<OMADMLocalStore> instance();
    // A separate store over the given backend, loaded at once.
    static std::shared_ptr<OMADMLocalStore> create(Backend backend);
    // The same over the device's backend (what instance() makes).
    static std::shared_ptr<OMADMLocalStore> create() { return create(defaultBackend()); }

    // Null removes the key.
    void setValue(const std::string& key, std::optional<kestros::plist::Value> value);
    std::optional<kestros::plist::Value> copyValue(const std::string& key);
    bool isLoaded();

private:
    explicit OMADMLocalStore(Backend backend) : backend_(std::move(backend)) {}
    void load_noLock();
    void save_noLock();
    void migrate_noLock();
    bool mergeMissingKeys_noLock(const kestros::plist::Value& source);

    std::mutex lock_;
    Backend backend_;
    kestros::plist::Dictionary values_;
    bool loaded_ = false;
};
