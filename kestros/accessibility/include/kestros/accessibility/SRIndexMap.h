#pragma once

// The integer-keyed map that requests, events and output components hand each other: small integer
// keys to values of any type (numbers, strings, shared objects). Values are held by copy (a
// shared_ptr value shares its object). Not synchronised: one thread owns a map at a time, as it is
// handed from thread to thread with the call that carries it.

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestros::accessibility {

class SRIndexMap {
public:
    SRIndexMap() = default;

    // A value stored as a C string is kept as std::string; other types as they are.
    template <class T>
    void setObject(int64_t key, T&& value) {
        using V = std::decay_t<T>;
        if constexpr (std::is_same_v<V, const char*> || std::is_same_v<V, char*>)
            values_[key] = std::any(std::string(value));
        else
            values_[key] = std::any(std::forward<T>(value));
    }
    void setAny(int64_t key, std::any value);
    void removeObject(int64_t key) { values_.erase(key); }
    void removeAllObjects() { values_.clear(); }

    bool contains(int64_t key) const { return values_.count(key) != 0; }
    size_t count() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    std::vector<int64_t> keys() const;

    // The value when the key holds exactly a T, else nullptr (no conversion).
    template <class T>
    const T* objectForKey(int64_t key) const {
        auto it = values_.find(key);
        return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
    }
    template <class T>
    T* mutableObjectForKey(int64_t key) {
        auto it = values_.find(key);
        return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
    }
    const std::any* anyForKey(int64_t key) const;

    // Numbers of any arithmetic type (bool included) read as the asked type; empty otherwise.
    std::optional<int64_t> integerForKey(int64_t key) const;
    std::optional<double> doubleForKey(int64_t key) const;
    std::optional<bool> boolForKey(int64_t key) const;
    // std::string values only.
    std::optional<std::string> stringForKey(int64_t key) const;

    // Adds the entries of other, overwriting equal keys.
    void addEntriesFrom(const SRIndexMap& other);

private:
    std::map<int64_t, std::any> values_;
};

}  // namespace kestros::accessibility
