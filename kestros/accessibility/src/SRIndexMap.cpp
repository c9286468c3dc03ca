/*
 * Holds values of any type under 64-bit integer keys and converts them when they are read. A
 * number is kept in the type it was given, and the numeric getters cast it at each read. For them
 * a missing key and a value that is not a number look the same, nullopt.
 */
#include "kestros/accessibility/SRIndexMap.h"

namespace kestros::accessibility {

namespace {

// Reads any arithmetic value held as one of the usual types.
template <class Out>
std::optional<Out> number(const std::any& a) {
// any_cast matches the exact stored type, so a long is not found by asking for int; each type
// needs its own try.
#define SR_TRY(T) \
    if (auto* p = std::any_cast<T>(&a)) return static_cast<Out>(*p);
    SR_TRY(bool)
    SR_TRY(int)
    SR_TRY(unsigned)
    SR_TRY(long)
    SR_TRY(unsigned long)
    SR_TRY(long long)
    SR_TRY(unsigned long long)
    SR_TRY(short)
    SR_TRY(unsigned short)
    SR_TRY(signed char)
    SR_TRY(unsigned char)
    SR_TRY(float)
    SR_TRY(double)
#undef SR_TRY
    return std::nullopt;
}

}  // namespace

void SRIndexMap::setAny(int64_t key, std::any value) { values_[key] = std::move(value); }

std::vector<int64_t> SRIndexMap::keys() const {
    std::vector<int64_t> out;
    out.reserve(values_.size());
    for (const auto& [k, v] : values_) out.push_back(k);
    return out;
}

const std::any* SRIndexMap::anyForKey(int64_t key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
}

std::optional<int64_t> SRIndexMap::integerForKey(int64_t key) const {
    auto* a = anyForKey(key);
    return a ? number<int64_t>(*a) : std::nullopt;
}

std::optional<double> SRIndexMap::doubleForKey(int64_t key) const {
    auto* a = anyForKey(key);
    return a ? number<double>(*a) : std::nullopt;
}

// Reads through double rather than integer, so that 0.5 counts as true instead of being cut to 0.
std::optional<bool> SRIndexMap::boolForKey(int64_t key) const {
    auto* a = anyForKey(key);
    if (!a) return std::nullopt;
    auto d = number<double>(*a);
    if (!d) return std::nullopt;
    return *d != 0;
}

std::optional<std::string> SRIndexMap::stringForKey(int64_t key) const {
    auto* s = objectForKey<std::string>(key);
    return s ? std::optional<std::string>(*s) : std::nullopt;
}

// An entry of other replaces the one under the same key; the remaining entries stay.
void SRIndexMap::addEntriesFrom(const SRIndexMap& other) {
    for (const auto& [k, v] : other.values_) values_[k] = v;
}

}  // namespace kestros::accessibility
