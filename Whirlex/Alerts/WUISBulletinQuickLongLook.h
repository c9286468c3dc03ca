#pragma once

// The UI services' quick/long-look pieces that the shell's notification-style alerts build on:
// what an alert asks of its content controller, the delegate the content reports to, and the
// platform's animation constants.

#include <functional>
#include <memory>

#include "kestros/ui/AlertServices.h"
#include "kestros/ui/Geometry.h"

namespace whirlex {

// Seconds of the platform's bulletin animations.
inline constexpr double WUISBulletinDismissalAnimatorAnimationDuration = 0.35;
inline constexpr double WUISLongLookPresentAnimationDefaultDuration = 0.6;
inline constexpr double WUISQuickLookPresentAnimationDefaultDuration = 0.4;
inline constexpr double WUISQuickLookToLongLoonAnimationDefaultDuration = 0.5;
// How far a long look is pulled down past its top before letting go dismisses it.
inline constexpr double WUISSwipeToDismissThreshold = 40;

// 0 quick look, 1 long look.
inline constexpr int WUISBulletinPresentationModeQuickLook = 0;
inline constexpr int WUISBulletinPresentationModeLongLook = 1;

// A content controller of a quick/long look.
class WUISBulletinQuickLongLookContent {
public:
    virtual ~WUISBulletinQuickLongLookContent() = default;
    virtual int presentationMode() const = 0;
    virtual void animateDismissLongLookWithCompletion(std::function<void()> completion) = 0;
    // Optional: answered only when the implements... query says so.
    virtual bool implementsHasSelectedAction() const { return false; }
    virtual bool hasSelectedAction() const { return false; }
    virtual bool implementsAnimateSlideDownDismissLongLook() const { return false; }
    virtual void animateSlideDownDismissLongLookWithCompletion(std::function<void()> completion) {
        if (completion) completion();
    }
};

class WUISBulletinQuickLongLookDelegate {
public:
    virtual ~WUISBulletinQuickLongLookDelegate() = default;
    virtual void quickLongLookDidPresentMode(int mode) {}
    virtual void quickLongLookDidScrollToContentOffset(kestros::ui::Point offset) {}
    virtual void quickLongLookDidEndScrollingAtContentOffset(kestros::ui::Point offset) {}
    virtual void willBeginDraggingInQuickLongLook() {}
    virtual std::shared_ptr<kestros::ui::WUISAlertBackground> alertBackground() const { return nullptr; }
    virtual void didTapIconInQuickLongLook() {}
    virtual void didTapLongLookContentInQuickLongLook() {}
    virtual void didTapQuickLookInQuickLongLook() {}
    virtual void didSwipeToDismissInQuickLongLook() {}
    virtual void didDismissActionMenuInQuickLongLook() {}
    virtual void didPerformActionInQuickLongLook() {}
    virtual void requestDismissQuickLongLook() {}
    virtual bool usePlainAnimationOnDismissalForQuickLongLook() const { return false; }
};

}  // namespace whirlex
