#pragma once

// The persistent network configuration: network sets, services with their interface, interface
// configuration, primary rank and protocols, kept as one property-list file under the device root.
// A session reads the file when opened (and at synchronize), edits a private copy, and writes it
// back at commit under the file lock, which serialises every writer on the machine.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::net {

class NetworkPreferences {
public:
    enum class Rank : int32_t { kDefault = 0, kFirst = 1, kLast = 2, kNever = 3 };
    enum class Operation { kOpen, kLock, kCommit, kApply, kSetConfiguration, kCreateService, kSetRank };

    struct Interface {
        std::string type;
        std::string deviceName;  // the BSD name
    };

    // In the wireless user's home: the daemons that configure the network run as that user, and
    // every other program only reads it.
    static constexpr const char* kDevicePath = "/var/wireless/Library/Preferences/SystemConfiguration/preferences.plist";
    static constexpr const char* kProxiesProtocol = "Proxies";

    // nullptr when the file cannot be read as a dictionary (a missing file is an empty one).
    static std::shared_ptr<NetworkPreferences> open(std::string name);
    static std::filesystem::path filePath();
    ~NetworkPreferences();

    const std::string& name() const { return name_; }

    // Re-reads the file; edits not committed are dropped. Ignored while this session holds the lock.
    void synchronize();
    // Waits for the file lock. False when the file changed since the last read (synchronize first)
    // or the lock cannot be taken.
    bool lock();
    void unlock();
    // Writes the session's copy; needs the lock.
    bool commit();
    // Tells the network stack; nothing more to do here.
    bool apply();
    const std::optional<Error>& lastError() const { return lastError_; }
    std::string lastErrorText() const;

    // Sets are named by their ID.
    std::optional<std::string> copyCurrentSet() const;
    std::string createSet();
    bool setSetName(const std::string& set, const std::string& name);
    bool establishDefaultConfiguration(const std::string& set);
    bool setCurrentSet(const std::string& set);

    std::vector<std::string> copyServices(const std::string& set) const;
    std::vector<std::string> copyAllServices() const;
    std::optional<Interface> copyServiceInterface(const std::string& service) const;
    std::optional<plist::Value> copyInterfaceConfiguration(const std::string& service) const;
    // None removes the configuration.
    bool setInterfaceConfiguration(const std::string& service, const std::optional<plist::Value>& config);
    // From an entity {"Type", "DeviceName"}; none when either is missing.
    static std::optional<Interface> interfaceFromEntity(const plist::Value& entity);
    // The new service's ID, none on failure.
    std::optional<std::string> createService(const Interface& interface);
    bool addServiceToSet(const std::string& set, const std::string& service);
    bool setPrimaryRank(const std::string& service, Rank rank);
    std::optional<Rank> copyPrimaryRank(const std::string& service) const;

    bool addProtocol(const std::string& service, const std::string& type);
    std::optional<plist::Value> copyProtocolConfiguration(const std::string& service, const std::string& type) const;
    bool setProtocolConfiguration(const std::string& service, const std::string& type, const plist::Value& config);
    bool removeProtocol(const std::string& service, const std::string& type);
    bool hasProtocol(const std::string& service, const std::string& type) const;

    // Tests: the next call of that operation fails (once).
    static void failNext(Operation operation);
    static void clearFailures();

private:
    explicit NetworkPreferences(std::string name);
    bool read();
    bool failing(Operation operation, const char* text);
    plist::Value service(const std::string& id) const;
    void putService(const std::string& id, const plist::Value& value);

    const std::string name_;
    plist::Value root_;
    int64_t readStamp_ = 0;
    int lockFd_ = -1;
    std::optional<Error> lastError_;
};

}  // namespace kestros::net
