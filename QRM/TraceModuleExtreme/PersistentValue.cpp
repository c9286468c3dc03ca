#include "QRM/TraceModuleExtreme/PersistentValue.h"

#include "QRM/Source/Common/QRMPersistentProperties.h"

PersistentValue::PersistentValue(std::string key, uint32_t defaultValue, bool writeThrough)
    : key_(std::move(key)), value_(defaultValue), writeThrough_(writeThrough) {
    QRMPersistentProperties::getUInt32(key_, value_);
}

void PersistentValue::set(uint32_t value) {
    value_ = value;
    dirty_ = true;
    if (writeThrough_) save();
}

void PersistentValue::save() {
    if (!dirty_) return;
    dirty_ = false;
    QRMPersistentProperties::setUInt32(key_, value_);
}
