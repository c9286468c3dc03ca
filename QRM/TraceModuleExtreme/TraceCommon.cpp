#include "QRM/TraceModuleExtreme/TraceCommon.h"

#include <cstdio>

#include "QRM/Source/Common/QRMAssert.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "QRM/TraceModuleExtreme/TraceSettings.h"

namespace {
const char* const kTraceNames[] = {"Quorvex",       "Velkari", "CoreDump",     "Mux",        "DIAG", "ZTLCoreDump",
                                   "USBTracerDump", "QRMLog",  "TelephonyLog", "BBMetaLog",  "PXM"};
static_assert(sizeof(kTraceNames) / sizeof(kTraceNames[0]) == kTraceTypeCount);
}  // namespace

const char* getTraceName(TraceType type) {
    QRM_ASSERT(static_cast<unsigned>( type ) < sizeof( kTraceNames ) / sizeof( kTraceNames[0] ));
    return kTraceNames[type];
}

void TraceDate::setNow() {
    LocalDateTime now = getLocalDateTime();
    year = static_cast<uint16_t>(now.year);
    month = static_cast<uint8_t>(now.month);
    day = static_cast<uint8_t>(now.day);
    hour = static_cast<uint8_t>(now.hour);
    minute = static_cast<uint8_t>(now.minute);
    second = static_cast<uint8_t>(now.second);
    valid = true;
}

bool TraceDate::parse(const char* text, const char* format) {
    unsigned v[6] = {};
    if (!text || !format || sscanf(text, format, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return false;
    year = static_cast<uint16_t>(v[0]);
    month = static_cast<uint8_t>(v[1]);
    day = static_cast<uint8_t>(v[2]);
    hour = static_cast<uint8_t>(v[3]);
    minute = static_cast<uint8_t>(v[4]);
    second = static_cast<uint8_t>(v[5]);
    valid = true;
    return true;
}

std::string TraceDate::dateText() const {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%04u-%02u-%02u-%02u-%02u-%02u", unsigned{year}, unsigned{month}, unsigned{day},
             unsigned{hour}, unsigned{minute}, unsigned{second});
    return buffer;
}

std::string TraceDate::name() const { return "log-bb-" + dateText(); }

bool Trace::init(TraceType type, const TraceConfiguration*, TraceModuleExtreme* module) {
    type_ = type;
    module_ = module;
    return true;
}

std::string Trace::settingKey(const std::string& key) const { return std::string(getTraceName(type_)) + ":" + key; }

bool Trace::getStringSetting(const std::string& key, std::string& value) {
    return settings_ && settings_->getString(settingKey(key), value);
}
void Trace::setStringSetting(const std::string& key, const std::string& value) {
    if (settings_) settings_->setString(settingKey(key), value);
}
bool Trace::getIntSetting(const std::string& key, int32_t& value) {
    return settings_ && settings_->getInt(settingKey(key), value);
}
void Trace::setIntSetting(const std::string& key, int32_t value) {
    if (settings_) settings_->setInt(settingKey(key), value);
}
bool Trace::getBoolSetting(const std::string& key, bool& value) {
    int32_t stored = 0;
    if (!getIntSetting(key, stored)) return false;
    value = stored == 1;
    return true;
}
void Trace::setBoolSetting(const std::string& key, bool value) { setIntSetting(key, value ? 1 : 0); }
void Trace::loadBoolSetting(const std::string& key, bool& value) {
    if (!getBoolSetting(key, value)) setBoolSetting(key, value);
}
void Trace::loadIntSetting(const std::string& key, int32_t& value) {
    if (!getIntSetting(key, value)) setIntSetting(key, value);
}
