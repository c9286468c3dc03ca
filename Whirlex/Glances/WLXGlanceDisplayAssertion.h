#pragma once

// A token that keeps a glance in the glance manager's list while it is valid, even when the
// glance is not active. Invalidated once: explicitly, or when its last reference goes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace whirlex {

class WLXGlanceDisplayAssertion;

class WLXGlanceDisplayAssertionDelegate {
public:
    virtual ~WLXGlanceDisplayAssertionDelegate() = default;
    // Any queue; the assertion may be on its way out, so only its identity and fields are read.
    virtual void glanceDisplayAssertionDidBecomeInvalid(const WLXGlanceDisplayAssertion& assertion) = 0;
};

class WLXGlanceDisplayAssertion {
public:
    WLXGlanceDisplayAssertion(std::string reason, std::string glanceID,
                              std::weak_ptr<WLXGlanceDisplayAssertionDelegate> delegate);
    ~WLXGlanceDisplayAssertion();
    WLXGlanceDisplayAssertion(const WLXGlanceDisplayAssertion&) = delete;
    WLXGlanceDisplayAssertion& operator=(const WLXGlanceDisplayAssertion&) = delete;

    void invalidate();
    bool isValid() const { return valid_; }
    const std::string& glanceID() const { return glanceID_; }
    const std::string& reason() const { return reason_; }
    // Tells this assertion from every other one, also from a later one at the same address.
    uint64_t serial() const { return serial_; }
    std::weak_ptr<WLXGlanceDisplayAssertionDelegate> delegate() const;
    void setDelegate(std::weak_ptr<WLXGlanceDisplayAssertionDelegate> d);

private:
    std::atomic<bool> valid_{true};
    const std::string glanceID_;
    const std::string reason_;
    const uint64_t serial_;
    std::shared_ptr<std::weak_ptr<WLXGlanceDisplayAssertionDelegate>> delegate_;
};
using WLXGlanceDisplayAssertionPtr = std::shared_ptr<WLXGlanceDisplayAssertion>;

}  // namespace whirlex
