#pragma once
#include <map>
#include <string>

// Where the persistent properties are kept.
class QRMPersistentPropertyStore {
public:
    virtual ~QRMPersistentPropertyStore() = default;
    virtual bool set(const std::string& key, const std::string& value) = 0;
    // Fills map with what is stored; false when something could not be read.
    virtual bool load(std::map<std::string, std::string>& map) = 0;
    virtual bool erase(const std::string& key) = 0;
    virtual bool eraseAll() = 0;
};
