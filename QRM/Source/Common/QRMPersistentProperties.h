#pragma once
// The radio stack's persistent key=value settings ("Class::member" keys, numbers as "0x%x"),
// held in memory and written through to the "qrmdata" file on every change.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "QRM/Source/Common/QRMLock.h"
#include "QRM/Source/Common/QRMPersistentPropertyStore.h"

class QRMPersistentProperties {
public:
    // The process-wide object, loaded from its file on first use.
    static QRMPersistentProperties& instance();
    // getByte, or false once the object was torn down at process exit (when instance() may no
    // longer be used): for the log, whose queue threads may still write while the process exits.
    static bool getByteUnlessDestroyed(const std::string& key, bool& value);
    // "Persistent Properties Lock": guards the map and every store operation. Callers of get()
    // hold it, so that they can read several keys consistently.
    static QRMLock& lock();

    // The caller holds lock().
    bool get(const std::string& key, std::string& value) const;
    // False, with nothing changed, when the store refuses (a key holding "=", a line break, or
    // too long for one line) or the file cannot be replaced.
    bool set(const std::string& key, const std::string& value);
    bool erase(const std::string& key);
    bool eraseAll();

    // Whether the file loaded without a bad line.
    bool loadedCleanly() const { return loadedCleanly_; }

    // Typed access; each takes the lock. Getters leave the output unchanged when the key is absent.
    static bool getByte(const std::string& key, bool& value);
    static bool setByte(const std::string& key, bool value);
    static bool getUInt8(const std::string& key, uint8_t& value);
    static bool getUInt32(const std::string& key, uint32_t& value);
    static bool setUInt32(const std::string& key, uint32_t value);
    static bool setInt32(const std::string& key, int32_t value);
    static bool getDouble(const std::string& key, double& value);
    static bool getString(const std::string& key, std::string& value);
    static bool setString(const std::string& key, const std::string& value);

    ~QRMPersistentProperties();

private:
    explicit QRMPersistentProperties(std::unique_ptr<QRMPersistentPropertyStore> store);

    std::map<std::string, std::string> values_;
    std::unique_ptr<QRMPersistentPropertyStore> storage_;
    bool loadedCleanly_ = true;
};

// The flat-file store at the wireless user's "Library/Preferences/qrmdata", or at the device's
// "/Library/Preferences/qrmdata" when a file there is readable by others.
std::unique_ptr<QRMPersistentPropertyStore> createPersistentPropertyStore();
