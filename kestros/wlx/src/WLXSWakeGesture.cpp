/*
 * Builds each wake-gesture interface description on first call and returns that same shared object
 * afterwards.
 */
#include "kestros/wlx/WLXSWakeGesture.h"

namespace kestros::wlx {

std::shared_ptr<const qpc::Interface<WLXSWakeGestureServer>> WLXSWakeGestureServerInterface() {
    using I = WLXSWakeGestureServer;
    static const auto i = qpc::makeInterface<I>("WLXSWakeGestureServer", qpc::method<&I::connect>("connect"));
    return i;
}

std::shared_ptr<const qpc::Interface<WLXSWakeGestureObserver>> WLXSWakeGestureObserverInterface() {
    using I = WLXSWakeGestureObserver;
    // The selector takes two arguments and the list has one entry for each, so the two must change
    // together.
    static const auto i = qpc::makeInterface<I>(
        "WLXSWakeGestureObserver",
        qpc::method<&I::wakeGestureRecognized>("wakeGestureRecognized:date:", {{"NSNumber"}, {"NSNumber"}}));
    return i;
}

}  // namespace kestros::wlx
