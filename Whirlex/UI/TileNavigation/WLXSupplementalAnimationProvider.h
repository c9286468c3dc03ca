#pragma once

// A screen that takes part in the animation that carries the wearer away from it: the navigation
// log entry it pushed names it, and the transition leaving that screen lets it put in views of
// its own (a stand-in for what it covers, an animation of its own beside the transition's).

class HDRSHLTransaction;

namespace whirlex {

class WLXUIDosidoAnimationTransaction;

class WLXSupplementalAnimationProvider {
public:
    virtual ~WLXSupplementalAnimationProvider() = default;
    // Called when the dosido to an application is made, while this screen still shows: the
    // source view the provider sets and the children it adds run with it.
    virtual void configureDosidoAnimation(WLXUIDosidoAnimationTransaction& transaction) = 0;
    // Any other animated transition away from the screen.
    virtual void configureAnimation(HDRSHLTransaction& transaction) = 0;
};

}  // namespace whirlex
