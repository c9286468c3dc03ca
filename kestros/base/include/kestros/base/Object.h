#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace kestros {

// The base of reference-counted objects: held by std::shared_ptr, weak references are
// std::weak_ptr. Objects must be created with std::make_shared (or a create() doing so) for
// shared_from_this() and weakSelf() to work.
class Object : public std::enable_shared_from_this<Object> {
public:
    Object() = default;
    Object(const Object&) = default;
    Object& operator=(const Object&) = default;
    virtual ~Object();

    // The registered class name when the class is in the ClassRegistry, else the C++ type name.
    virtual std::string className() const;
    // Text for logs: "<ClassName: 0x...>" unless a class says more. Never put secrets here.
    virtual std::string description() const;
    // Identity by default; value classes override both isEqual() and hash() together.
    virtual bool isEqual(const Object& other) const;
    virtual std::size_t hash() const;

    template <class T = Object>
    std::shared_ptr<T> self() {
        return std::static_pointer_cast<T>(shared_from_this());
    }
    template <class T = Object>
    std::shared_ptr<const T> self() const {
        return std::static_pointer_cast<const T>(shared_from_this());
    }
    template <class T = Object>
    std::weak_ptr<T> weakSelf() {
        return std::weak_ptr<T>(self<T>());
    }
};

using ObjectPtr = std::shared_ptr<Object>;

// Equality and hashing of held objects through isEqual()/hash(), for unordered containers.
bool isEqual(const std::shared_ptr<const Object>& a, const std::shared_ptr<const Object>& b);
struct ObjectHash {
    std::size_t operator()(const std::shared_ptr<const Object>& o) const { return o ? o->hash() : 0; }
};
struct ObjectEqual {
    bool operator()(const std::shared_ptr<const Object>& a, const std::shared_ptr<const Object>& b) const {
        return isEqual(a, b);
    }
};

// A callable holding only a weak reference to owner: it calls f(strongOwner, args...) while the
// owner lives and does nothing once it is gone. For blocks that outlive the call.
template <class T, class F>
auto weakly(const std::shared_ptr<T>& owner, F f) {
    return [weak = std::weak_ptr<T>(owner), f = std::move(f)](auto&&... args) mutable {
        if (auto strong = weak.lock()) f(strong, std::forward<decltype(args)>(args)...);
    };
}

}  // namespace kestros
