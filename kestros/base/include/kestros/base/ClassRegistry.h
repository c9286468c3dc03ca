#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "kestros/base/Object.h"

namespace kestros {

// Class name -> factory, for plug-in principal classes and keyed archives, which name classes by
// text. Registrations live for the whole process (tests do not reset them: static registrations
// would not come back).
class ClassRegistry {
public:
    using Factory = std::function<std::shared_ptr<Object>()>;

    static ClassRegistry& shared();

    // False (and nothing changes) when the name is taken.
    bool registerClass(const std::string& name, Factory factory);
    // Also maps the C++ type to the name, so that Object::className() answers it.
    template <class T>
    bool registerClass(const std::string& name) {
        static_assert(std::is_base_of_v<Object, T>, "registered classes derive from kestros::Object");
        return registerClass(name, [] { return std::static_pointer_cast<Object>(std::make_shared<T>()); },
                             std::type_index(typeid(T)));
    }
    bool registerClass(const std::string& name, Factory factory, std::type_index type);
    void unregisterClass(const std::string& name);

    bool contains(std::string_view name) const;
    // A new instance, or nullptr for an unknown name.
    std::shared_ptr<Object> create(std::string_view name) const;
    template <class T>
    std::shared_ptr<T> create(std::string_view name) const {
        return std::dynamic_pointer_cast<T>(create(name));
    }
    // The registered name of a C++ type, empty when unregistered.
    std::string nameOf(std::type_index type) const;
    std::vector<std::string> classNames() const;

private:
    ClassRegistry() = default;

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Factory> factories_;
    std::unordered_map<std::type_index, std::string> names_;
};

}  // namespace kestros

// Registers Type (default-constructible, derived from kestros::Object) under its own name at
// start-up. Note that a static library member that nothing references is not linked in.
#define KESTROS_REGISTER_CLASS(Type) KESTROS_REGISTER_CLASS_NAMED(Type, #Type)
#define KESTROS_REGISTER_CLASS_NAMED(Type, Name)                                              \
    namespace {                                                                              \
    [[maybe_unused]] const bool KESTROS_REGISTRY_CONCAT_(kestrosRegistered_, __LINE__) =     \
        ::kestros::ClassRegistry::shared().registerClass<Type>(Name);                        \
    }
#define KESTROS_REGISTRY_CONCAT2_(a, b) a##b
#define KESTROS_REGISTRY_CONCAT_(a, b) KESTROS_REGISTRY_CONCAT2_(a, b)
