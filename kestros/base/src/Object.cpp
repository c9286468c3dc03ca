/*
 * Gives objects their default name, log text, equality and hash, and implements the registry that
 * maps class names to factories and types back to names. An object asks the registry for its name
 * first and falls back to the demangled C++ type. One mutex guards both registry maps, and
 * factories run outside it.
 */
#include "kestros/base/Object.h"

#include <cxxabi.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <typeinfo>

#include "kestros/base/ClassRegistry.h"

namespace kestros {

Object::~Object() = default;

std::string Object::className() const {
    // The object is polymorphic, so this is its most derived type, not Object.
    const std::type_info& t = typeid(*this);
    std::string registered = ClassRegistry::shared().nameOf(std::type_index(t));
    if (!registered.empty()) return registered;
    int status = 0;
    char* demangled = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : t.name();
    // The demangler allocates with malloc; on failure the pointer is null, which free accepts.
    std::free(demangled);
    return name;
}

std::string Object::description() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
    return "<" + className() + ": " + buf + ">";
}

bool Object::isEqual(const Object& other) const { return this == &other; }

std::size_t Object::hash() const { return std::hash<const void*>()(this); }

bool isEqual(const std::shared_ptr<const Object>& a, const std::shared_ptr<const Object>& b) {
    // Also covers two null pointers; the same object is equal to itself without asking its
    // isEqual().
    if (a == b) return true;
    if (!a || !b) return false;
    return a->isEqual(*b);
}

ClassRegistry& ClassRegistry::shared() {
    static ClassRegistry* r = new ClassRegistry;  // used from static initialisers and at exit
    return *r;
}

bool ClassRegistry::registerClass(const std::string& name, Factory factory) {
    if (name.empty() || !factory) return false;
    std::lock_guard l(mutex_);
    return factories_.emplace(name, std::move(factory)).second;
}

bool ClassRegistry::registerClass(const std::string& name, Factory factory, std::type_index type) {
    if (name.empty() || !factory) return false;
    std::lock_guard l(mutex_);
    // The first registration of a name wins, and a refused one must not touch names_.
    if (!factories_.emplace(name, std::move(factory)).second) return false;
    // A type registered under a second name keeps reporting the first, since emplace does not
    // overwrite.
    names_.emplace(type, name);
    return true;
}

void ClassRegistry::unregisterClass(const std::string& name) {
    std::lock_guard l(mutex_);
    factories_.erase(name);
    // names_ is keyed by type, so entries for a name are found by scanning the values.
    for (auto it = names_.begin(); it != names_.end();) {
        if (it->second == name) it = names_.erase(it);
        else ++it;
    }
}

bool ClassRegistry::contains(std::string_view name) const {
    std::lock_guard l(mutex_);
    return factories_.count(std::string(name)) != 0;
}

std::shared_ptr<Object> ClassRegistry::create(std::string_view name) const {
    Factory f;
    {
        std::lock_guard l(mutex_);
        auto it = factories_.find(std::string(name));
        if (it == factories_.end()) return nullptr;
        f = it->second;
    }
    // Outside the lock: a constructor may look up other classes.
    return f();
}

std::string ClassRegistry::nameOf(std::type_index type) const {
    std::lock_guard l(mutex_);
    auto it = names_.find(type);
    return it == names_.end() ? std::string() : it->second;
}

std::vector<std::string> ClassRegistry::classNames() const {
    std::lock_guard l(mutex_);
    std::vector<std::string> out;
    out.reserve(factories_.size());
    for (const auto& [name, f] : factories_) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace kestros
