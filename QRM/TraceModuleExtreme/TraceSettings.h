#pragma once
#include <cstdint>
#include <string>

// Where the trace module and its traces keep their switches across restarts.
class TraceSettings {
public:
    virtual ~TraceSettings() = default;
    virtual bool getString(const std::string& key, std::string& value) = 0;
    virtual void setString(const std::string& key, const std::string& value) = 0;
    virtual bool getInt(const std::string& key, int32_t& value) = 0;
    virtual void setInt(const std::string& key, int32_t value) = 0;
    virtual void erase(const std::string& key) = 0;
};
