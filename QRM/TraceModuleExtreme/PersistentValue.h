#pragma once
// One persisted 32-bit value read once at construction and written back when changed.
#include <cstdint>
#include <string>

class PersistentValue {
public:
    // The stored value replaces the default when the key is present; nothing is written yet.
    PersistentValue(std::string key, uint32_t defaultValue, bool writeThrough);

    uint32_t get() const { return value_; }
    // Marks the value dirty; saves at once with write-through.
    void set(uint32_t value);
    // Writes the value when dirty.
    void save();

    const std::string& key() const { return key_; }
    bool isDirty() const { return dirty_; }

private:
    std::string key_;
    uint32_t value_;
    bool writeThrough_;
    bool dirty_ = false;
};
