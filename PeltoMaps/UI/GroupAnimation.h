#pragma once

// One animation that several objects contribute to: each adds a preparation (run before the
// animation, outside it), animations (run inside one view animation) and a completion (run when
// it ends), and the owner runs the group once, animated or not. A chrome transition builds one
// group and hands it to every part that changes. Main queue only.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace peltomaps {

class GroupAnimation : public std::enable_shared_from_this<GroupAnimation> {
public:
    using Block = std::function<void()>;
    using Completion = std::function<void(bool finished)>;

    static std::shared_ptr<GroupAnimation> animation() { return make<GroupAnimation>(true, false); }
    static std::shared_ptr<GroupAnimation> animationForAnimatedFlag(bool animated) {
        return make<GroupAnimation>(animated, false);
    }
    // Animated only when called inside an enclosing, enabled view animation; the preparations then
    // stay out of that animation.
    static std::shared_ptr<GroupAnimation> animationForImplicitAnimationState() {
        return makeForImplicitState<GroupAnimation>();
    }
    static double defaultAnimationDuration() { return 0.25; }

    virtual ~GroupAnimation() = default;

    // Each block may be absent.
    void addPreparation(Block preparation, Block animations, Completion completion);
    void addAnimations(Block animations, Completion completion);

    // The steps. Each runs its blocks in the order added and drops them; blocks added while or
    // after a step ran wait for its next call.
    void prepare();
    bool hasPrepared() const { return preparations_.empty() || didPrepare_; }
    void animate();
    void complete(bool finished);

    void runWithDefaultOptions() { runWithDuration(defaultAnimationDuration(), 0.0, 0); }
    // Not animated: prepare, animate and complete(true) at once, with view animations off.
    // Animated: prepare at once, then one view animation with these parameters runs the
    // animations and, when it ends, the completions with its finished flag.
    virtual void runWithDuration(double duration, double delay, uint32_t options);

    bool isAnimated() const { return animated_; }
    void setAnimated(bool animated) { animated_ = animated; }
    bool preventsAnimationDuringPreparation() const { return preventsAnimationDuringPreparation_; }
    void setPreventsAnimationDuringPreparation(bool p) { preventsAnimationDuringPreparation_ = p; }
    bool didPrepare() const { return didPrepare_; }
    bool didAnimate() const { return didAnimate_; }
    bool didComplete() const { return didComplete_; }

protected:
    GroupAnimation() = default;

    template <class T>
    static std::shared_ptr<T> make(bool animated, bool preventsAnimationDuringPreparation) {
        std::shared_ptr<T> group(new T);
        group->animated_ = animated;
        group->preventsAnimationDuringPreparation_ = preventsAnimationDuringPreparation;
        return group;
    }
    template <class T>
    static std::shared_ptr<T> makeForImplicitState() {
        return make<T>(implicitAnimationState(), true);
    }

private:
    static bool implicitAnimationState();

    std::vector<Block> preparations_;
    std::vector<Block> animations_;
    std::vector<Completion> completions_;
    bool didPrepare_ = false;
    bool didAnimate_ = false;
    bool didComplete_ = false;
    bool preventsAnimationDuringPreparation_ = false;
    bool animated_ = true;
};

// The same group run as a spring: mass 1, stiffness 300, damping 30, no initial velocity.
class SpringGroupAnimation : public GroupAnimation {
public:
    static constexpr double kMass = 1.0;
    static constexpr double kStiffness = 300.0;
    static constexpr double kDamping = 30.0;
    static constexpr double kInitialVelocity = 0.0;

    static std::shared_ptr<SpringGroupAnimation> animation() { return make<SpringGroupAnimation>(true, false); }
    static std::shared_ptr<SpringGroupAnimation> animationForAnimatedFlag(bool animated) {
        return make<SpringGroupAnimation>(animated, false);
    }
    static std::shared_ptr<SpringGroupAnimation> animationForImplicitAnimationState() {
        return makeForImplicitState<SpringGroupAnimation>();
    }

    // The spring takes no delay: it starts at once.
    void runWithDuration(double duration, double delay, uint32_t options) override;

private:
    friend class GroupAnimation;
    SpringGroupAnimation() = default;
};

}  // namespace peltomaps
