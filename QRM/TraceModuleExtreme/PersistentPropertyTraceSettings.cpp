#include "QRM/TraceModuleExtreme/PersistentPropertyTraceSettings.h"

#include "QRM/Source/Common/QRMPersistentProperties.h"

namespace {
std::string fullKey(const std::string& key) { return PersistentPropertyTraceSettings::kKeyPrefix + key; }
}  // namespace

std::unique_ptr<TraceSettings> PersistentPropertyTraceSettings::create() {
    return std::make_unique<PersistentPropertyTraceSettings>();
}

bool PersistentPropertyTraceSettings::getString(const std::string& key, std::string& value) {
    return QRMPersistentProperties::getString(fullKey(key), value);
}

void PersistentPropertyTraceSettings::setString(const std::string& key, const std::string& value) {
    QRMPersistentProperties::setString(fullKey(key), value);
}

bool PersistentPropertyTraceSettings::getInt(const std::string& key, int32_t& value) {
    uint32_t raw = 0;
    if (!QRMPersistentProperties::getUInt32(fullKey(key), raw)) return false;
    value = static_cast<int32_t>(raw);
    return true;
}

void PersistentPropertyTraceSettings::setInt(const std::string& key, int32_t value) {
    QRMPersistentProperties::setInt32(fullKey(key), value);
}

void PersistentPropertyTraceSettings::erase(const std::string& key) {
    QRMPersistentProperties::instance().erase(fullKey(key));
}
