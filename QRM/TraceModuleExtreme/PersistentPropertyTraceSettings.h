#pragma once
// Trace settings in the persistent properties, every key under "TraceModuleExtreme::".
#include <memory>

#include "QRM/TraceModuleExtreme/TraceSettings.h"

class PersistentPropertyTraceSettings final : public TraceSettings {
public:
    static constexpr const char* kKeyPrefix = "TraceModuleExtreme::";
    static std::unique_ptr<TraceSettings> create();

    bool getString(const std::string& key, std::string& value) override;
    void setString(const std::string& key, const std::string& value) override;
    // Stored as "0x%x" of the 32-bit pattern, so -1 reads back as -1; text is read as hex.
    bool getInt(const std::string& key, int32_t& value) override;
    void setInt(const std::string& key, int32_t value) override;
    void erase(const std::string& key) override;
};
