#pragma once

// Keeps the device from passcode-locking while it exists. Types: 0 force no lock (setup
// assistant, modal-app service), 1 prevent the automatic lock (screen on, worn on the wrist),
// 2 transient (backed by a key-bag lock assertion, which the key bag may refuse).

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace whirlex {

inline constexpr int32_t kWLXDeviceLockDisableAssertionForceNoLock = 0;
inline constexpr int32_t kWLXDeviceLockDisableAssertionPreventAutoLock = 1;
inline constexpr int32_t kWLXDeviceLockDisableAssertionTransient = 2;

class WLXDeviceLockDisableAssertion {
public:
    // The manager may refuse it (isValid false); create() answers none then.
    WLXDeviceLockDisableAssertion(int32_t type, std::string identifier);
    static std::unique_ptr<WLXDeviceLockDisableAssertion> create(int32_t type, std::string identifier);
    ~WLXDeviceLockDisableAssertion();
    WLXDeviceLockDisableAssertion(const WLXDeviceLockDisableAssertion&) = delete;
    WLXDeviceLockDisableAssertion& operator=(const WLXDeviceLockDisableAssertion&) = delete;

    bool isValid() const { return valid_; }
    int32_t type() const { return type_; }
    const std::string& identifier() const { return identifier_; }

private:
    bool valid_ = false;
    int32_t type_;
    std::string identifier_;
};

// The sets of held assertions, by type; they refer to the assertions without owning them.
class WLXDeviceLockAssertionManager {
public:
    ~WLXDeviceLockAssertionManager();
    bool addAssertion(const WLXDeviceLockDisableAssertion* assertion);
    void removeAssertion(const WLXDeviceLockDisableAssertion* assertion);
    bool hasActiveForceNoLockAssertions() const { return !forceNoLock_.empty(); }
    bool hasActiveAssertions() const {
        return !forceNoLock_.empty() || !preventAutoLock_.empty() || !transient_.empty();
    }
    size_t count() const { return forceNoLock_.size() + preventAutoLock_.size() + transient_.size(); }
    bool holdsKeyBagAssertion() const { return keyBagAssertion_.has_value(); }

private:
    std::set<const WLXDeviceLockDisableAssertion*> preventAutoLock_, forceNoLock_, transient_;
    std::optional<uint64_t> keyBagAssertion_;
};

}  // namespace whirlex
