/*
 * Stores event values by integer key and reads them back by type. The same key can hold different
 * types in different events, key 14 for instance a request, an action or a range, so a reader asks
 * for the type it expects and gets nullptr or nullopt on a mismatch instead of an exception.
 * Copying an event copies the map but shares the objects behind its pointers.
 */
#include "SpokelTouch/Output/SPTOutputEvent.h"

#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "SpokelTouch/Output/SPTOutputRequestRunner.h"

namespace spokeltouch {

void SPTOutputEvent::set(int32_t key, std::any value) {
    // An empty value is never stored, so has answers true only for keys with a real value.
    if (!value.has_value()) {
        values_.erase(key);
        return;
    }
    values_[key] = std::move(value);
}

std::any SPTOutputEvent::get(int32_t key) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::any{} : it->second;
}

// any_cast matches the exact stored type, so each accepted width needs its own branch. Doubles
// lose their fraction: 2.9 reads as 2. A string or object gives nullopt.
std::optional<int64_t> SPTOutputEvent::integer(int32_t key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    const std::any& v = it->second;
    if (auto* i = std::any_cast<int64_t>(&v)) return *i;
    if (auto* i = std::any_cast<int32_t>(&v)) return *i;
    if (auto* u = std::any_cast<uint32_t>(&v)) return *u;
    if (auto* b = std::any_cast<bool>(&v)) return *b ? 1 : 0;
    if (auto* d = std::any_cast<double>(&v)) return static_cast<int64_t>(*d);
    return std::nullopt;
}

int32_t SPTOutputEvent::type() const {
    return static_cast<int32_t>(integer(SPTOutputEventKeyType).value_or(0));
}

// Goes through integer, so a stored 0.5 is cut to 0 and reads as false.
bool SPTOutputEvent::boolean(int32_t key) const { return integer(key).value_or(0) != 0; }

std::shared_ptr<SPTOutputRequest> SPTOutputEvent::request(int32_t key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return nullptr;
    if (auto* r = std::any_cast<std::shared_ptr<SPTOutputRequest>>(&it->second)) return *r;
    return nullptr;
}

// The value must have been stored as exactly this shared_ptr type; a pointer to a derived or const
// type would not match.
SPTOutputActionPtr SPTOutputEvent::action(int32_t key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return nullptr;
    if (auto* a = std::any_cast<SPTOutputActionPtr>(&it->second)) return *a;
    return nullptr;
}

std::shared_ptr<SPTOutputRequestRunner> SPTOutputEvent::owner() const {
    auto it = values_.find(SPTOutputEventKeyOwner);
    if (it == values_.end()) return nullptr;
    if (auto* r = std::any_cast<std::shared_ptr<SPTOutputRequestRunner>>(&it->second)) return *r;
    return nullptr;
}

std::optional<SPTOutputRange> SPTOutputEvent::range(int32_t key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    if (auto* r = std::any_cast<SPTOutputRange>(&it->second)) return *r;
    return std::nullopt;
}

std::optional<std::string> SPTOutputEvent::string(int32_t key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    if (auto* s = std::any_cast<std::string>(&it->second)) return *s;
    return std::nullopt;
}

}  // namespace spokeltouch
