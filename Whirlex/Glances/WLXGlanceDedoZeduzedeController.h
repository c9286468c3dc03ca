#pragma once

// The user activity of the glance on screen: the controller makes it current or has it resign,
// as the strongest of its active, named assertions allows. Changes inside an update batch are
// evaluated once, when the batch closes. Main queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestros::activity {
class UserActivity;
}

namespace whirlex {

// The strongest (largest) type among the active assertions wins.
enum WLXGlanceDedoZeduzedeAssertionType : unsigned {
    kWLXGlanceDedoZeduzedeAssertionNone = 0,
    kWLXGlanceDedoZeduzedeAssertionPreventBecomeCurrent = 1,
    kWLXGlanceDedoZeduzedeAssertionForceResign = 2,
};
// "None", "Prevent Become Current", "Force Resign"; other values are unknown.
std::string WLXGlanceDedoZeduzedeAssertionTypeName(unsigned type);

class WLXGlanceDedoZeduzedeAssertion;

class WLXGLanceDedoZeduzedeAssertionDelegate {
public:
    virtual ~WLXGLanceDedoZeduzedeAssertionDelegate() = default;
    virtual void glanceTrailmarkAssertionNeedsEvaluation(WLXGlanceDedoZeduzedeAssertion& assertion) = 0;
};

class WLXGlanceDedoZeduzedeAssertion {
public:
    WLXGlanceDedoZeduzedeAssertion() : WLXGlanceDedoZeduzedeAssertion(kWLXGlanceDedoZeduzedeAssertionNone, std::nullopt) {}
    WLXGlanceDedoZeduzedeAssertion(unsigned type, std::optional<std::string> name)
        : type_(type), reason_(std::move(name)) {}

    bool isActive() const { return active_; }
    // A change asks the delegate for an evaluation.
    void setActive(bool active);
    unsigned trailmarkAssertionType() const { return type_; }
    void setTrailmarkAssertionType(unsigned type);
    // The type while active, else none.
    unsigned resolvedTrailmarkAssertionType() const { return active_ ? type_ : kWLXGlanceDedoZeduzedeAssertionNone; }
    const std::optional<std::string>& reason() const { return reason_; }
    std::weak_ptr<WLXGLanceDedoZeduzedeAssertionDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<WLXGLanceDedoZeduzedeAssertionDelegate> d) { delegate_ = std::move(d); }
    std::string description() const;

private:
    void needsEvaluation();
    bool active_ = true;
    unsigned type_;
    std::optional<std::string> reason_;
    std::weak_ptr<WLXGLanceDedoZeduzedeAssertionDelegate> delegate_;
};
using WLXGlanceDedoZeduzedeAssertionPtr = std::shared_ptr<WLXGlanceDedoZeduzedeAssertion>;

class WLXGlanceDedoZeduzedeController : public WLXGLanceDedoZeduzedeAssertionDelegate,
                                        public std::enable_shared_from_this<WLXGlanceDedoZeduzedeController> {
public:
    using ActivityPtr = std::shared_ptr<kestros::activity::UserActivity>;

    void setTrailmark(ActivityPtr activity) { setTrailmarkForceRefresh(std::move(activity), false); }
    // A new activity replaces the held one (which resigns); the same one is evaluated again only
    // when forced.
    void setTrailmarkForceRefresh(ActivityPtr activity, bool forceRefresh);
    const ActivityPtr& trailmark() const { return trailmark_; }

    void beginUpdates() { ++updateCount_; }
    void endUpdates();
    void addAssertion(const WLXGlanceDedoZeduzedeAssertionPtr& assertion);
    void removeAssertion(const WLXGlanceDedoZeduzedeAssertionPtr& assertion);
    const std::vector<WLXGlanceDedoZeduzedeAssertionPtr>& assertions() const { return assertions_; }
    void glanceTrailmarkAssertionNeedsEvaluation(WLXGlanceDedoZeduzedeAssertion& assertion) override;

    bool needsEvaluation() const { return needsEvaluation_; }
    int updateCount() const { return updateCount_; }
    unsigned resolvedAssertionType() const;
    std::string description() const;

private:
    void evaluateIfNeeded();

    bool needsEvaluation_ = false;
    int updateCount_ = 0;
    std::vector<WLXGlanceDedoZeduzedeAssertionPtr> assertions_;
    ActivityPtr trailmark_;
};
using WLXGlanceDedoZeduzedeControllerPtr = std::shared_ptr<WLXGlanceDedoZeduzedeController>;

}  // namespace whirlex
