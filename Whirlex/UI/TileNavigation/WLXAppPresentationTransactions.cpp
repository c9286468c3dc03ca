/*
 * Swaps one application for another, and returns from an application to the shell, with a spring
 * animation that a transaction waits on. Both transactions open an "Animation" milestone when they
 * begin, and the spring's completion satisfies it through a weak reference. The swap adds the
 * activation of the arriving application before it animates, while the return adds its workspace
 * transaction after the animation. Both look for that transaction in the shared transaction
 * context first and create one if it is not there. On completion the animator delegate is told
 * which controller has arrived.
 */
#include "Whirlex/UI/TileNavigation/WLXAppPresentationTransactions.h"

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceTransactions.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "Whirlex/UI/TileNavigation/WLXUIApplicationViewController.h"
#include "kestros/log/Log.h"

namespace whirlex {

using namespace kestros;

void WLXDosidoSpring::animate(const std::function<void()>& animations, std::function<void(bool)> completion) {
    ui::View::animateWithSpringParameters(mass, stiffness, damping, initialVelocity, 0.001, 0, animations,
                                          std::move(completion));
}

namespace {
// The sign of dx picks the side: callers pass plus or minus the view's own width, so a view 200
// wide gets 200 or -200.
ui::AffineTransform shifted(double dx) {
    return ui::AffineTransform::translation(dx, 0).concat(
        ui::AffineTransform::scale(WUISDosidoAnimationScale, WUISDosidoAnimationScale));
}
// Null for a null controller and for one that is not an application's, so a swap that involves
// another kind of screen has no application on that side.
HDRSHLApplicationPtr applicationOf(const ui::ViewControllerPtr& vc) {
    auto app = std::dynamic_pointer_cast<WLXUIApplicationViewController>(vc);
    if (!app) return nullptr;
    return HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(app->bundleIdentifier());
}
// The animation changes the wrapper's transform and alpha, so the controller's own view keeps its
// own values and needs no reset afterwards.
ui::ViewPtr wrap(const ui::ViewControllerPtr& vc) {
    if (!vc) return nullptr;
    auto v = vc->view();
    auto w = ui::View::create(v->bounds());
    // Drops the position the view had in its old superview; otherwise it could sit off the
    // wrapper's origin.
    v->setFrame(v->bounds());
    w->addSubview(v);
    return w;
}
}  // namespace

WLXUIDosidoAnimationTransaction::WLXUIDosidoAnimationTransaction(ui::ViewControllerPtr from, ui::ViewControllerPtr to)
    : from_(std::move(from)), to_(std::move(to)) {}

// The views leave the screen when the transaction is released, not when the animation ends.
WLXUIDosidoAnimationTransaction::~WLXUIDosidoAnimationTransaction() {
    if (destination_) destination_->removeFromSuperview();
    if (source_) source_->removeFromSuperview();
    if (container_) container_->removeFromSuperview();
}

HDRSHLApplicationPtr WLXUIDosidoAnimationTransaction::fromApplication() const {
    // The optional records that the lookup was done, and the pointer inside may still be null, so
    // a lookup that found nothing is not repeated.
    if (!fromApplication_) fromApplication_ = applicationOf(from_);
    return *fromApplication_;
}
HDRSHLApplicationPtr WLXUIDosidoAnimationTransaction::toApplication() const {
    if (!toApplication_) toApplication_ = applicationOf(to_);
    return *toApplication_;
}

void WLXUIDosidoAnimationTransaction::prepareViews() {
    if (!source_) {
        source_ = wrap(from_);
    } else if (from_ && from_->isViewLoaded()) {
        // A stand-in takes the source's place: its own view leaves the screen as a wrapped one
        // would, so that it does not cover the animation.
        from_->view()->removeFromSuperview();
    }
    // Unlike the source, a destination set beforehand is replaced here, and becomes null when
    // there is no arriving controller.
    destination_ = wrap(to_);
}

void WLXUIDosidoAnimationTransaction::_begin() {
    HDRSHLTransaction::_begin();
    if (auto app = toApplication()) {
        // An activation already in the context is used before a new one is made, so that the
        // application is not activated twice.
        auto t = WLXContextTransactionForKey(*this, WLXTransactionActivateAppTransactionKey);
        if (!t) t = HDRSHLActivateAppTransaction::create(app, HDRSHLActionSet{}, nullptr);
        // Creation may yield null and a context transaction may already be under way; neither is
        // added, and the animation goes ahead regardless.
        if (t && !t->hasStarted()) addChildTransaction(t);
    }
    prepareViews();
    beginAnimation();
}

void WLXUIDosidoAnimationTransaction::beginAnimation() {
    addMilestone("Animation");
    auto d = navigationTransactionAnimatorDelegate();
    auto host = d ? d->containerView() : nullptr;
    container_ = ui::View::create(host ? host->bounds() : ui::Rect());
    // Index 0 puts the animation behind whatever else the host shows.
    if (host) host->insertSubview(container_, 0);
    if (!destination_)
        KESTROS_LOG(log::kNotice, "WLXUIDosidoAnimationTransaction: Warning - starting a dosido without a destinationView.  "
                                  "This will look wrong.  Did you forget to set the destinationView? \n{}",
                    description());
    if (!source_) {
        auto app = fromApplication();
        KESTROS_LOG(log::kNotice, "WLXUIDosidoAnimationTransaction: Warning - starting a dosido without a sourceView.  This "
                                  "will look wrong.  Did the source application crash? {}\n{}",
                    app ? app->bundleIdentifier() : "(null)", description());
    }
    if (destination_) container_->addSubview(destination_);
    // Added after the destination, so the leaving view lies above the arriving one while they
    // cross.
    if (source_) container_->addSubview(source_);
    std::weak_ptr<Transaction> weakSelf = shared_from_this();
    auto finish = [weakSelf](bool) {
        if (auto self = weakSelf.lock()) self->satisfyMilestone("Animation");
    };
    // With nothing to move, the milestone opened above is satisfied by hand, or the transaction
    // would be left waiting for it.
    if (!source_ && !destination_) {
        KESTROS_LOG(log::kNotice, "Didn't have either a source or destination view to dosido.  Bailing early\n{}", description());
        finish(true);
        return;
    }
    // The block captures these copies rather than this, so it keeps the views alive without
    // depending on the transaction.
    auto src = source_, dst = destination_;
    if (dst) {
        // The starting state, set outside the block so that it is not animated: a view 200 wide
        // begins at shifted(200), transparent, and springs to identity, while the source ends at
        // shifted(-200).
        dst->setTransform(shifted(dst->bounds().size.width));
        dst->setAlpha(0);
    }
    WLXDosidoSpring::animate(
        [src, dst] {
            if (dst) {
                dst->setTransform(ui::AffineTransform::identity());
                dst->setAlpha(1);
            }
            if (src) {
                src->setTransform(shifted(-src->bounds().size.width));
                src->setAlpha(0);
            }
        },
        finish);
}

void WLXUIDosidoAnimationTransaction::_didComplete() {
    if (auto d = navigationTransactionAnimatorDelegate()) d->completeAnimationToViewController(to_);
    HDRSHLTransaction::_didComplete();
}

void WLXAppToWhirlexTransaction::_begin() {
    HDRSHLTransaction::_begin();
    addMilestone("Animation");
    // Read before the suspend transaction is added, since that may change which application is on
    // top.
    if (auto ws = HDRSHLMainWorkspace::sharedInstanceIfExists()) application_ = ws->topActiveApplication();
    auto d = navigationTransactionAnimatorDelegate();
    auto host = d ? d->containerView() : nullptr;
    auto startView = starting_ ? starting_->view() : nullptr;
    auto endView = ending_ ? ending_->view() : nullptr;
    dismissing_ = ui::View::create(startView ? startView->bounds() : ui::Rect());
    if (startView) startView->setFrame(ui::Rect({0, 0}, startView->bounds().size));
    if (endView && host) endView->setFrame(host->bounds());
    if (host) {
        if (startView) host->addSubview(startView);
        if (endView) host->addSubview(endView);
    }
    if (endView) {
        // The mirror of the swap: the shell's view enters from the negative side and the
        // application's leaves towards the positive one.
        endView->setTransform(shifted(-endView->bounds().size.width));
        endView->setAlpha(0);
    }
    std::weak_ptr<Transaction> weakSelf = shared_from_this();
    WLXDosidoSpring::animate(
        [startView, endView] {
            if (endView) {
                endView->setTransform(ui::AffineTransform::identity());
                endView->setAlpha(1);
            }
            if (startView) {
                startView->setTransform(shifted(startView->bounds().size.width));
                startView->setAlpha(0);
            }
        },
        [weakSelf, startView](bool) {
            // The application's view leaves with the dismissal; it is shown again as it was.
            if (startView) {
                startView->removeFromSuperview();
                startView->setTransform(ui::AffineTransform::identity());
                startView->setAlpha(1);
            }
            // Checked after the view has been restored, so that happens even if the transaction is
            // gone. The cast holds because the weak pointer was taken from this very object.
            auto self = std::static_pointer_cast<WLXAppToWhirlexTransaction>(weakSelf.lock());
            if (!self) return;
            // The workspace transaction joins while the milestone is still open; in the reverse
            // order the transaction could complete without it.
            self->performSuspend();
            self->satisfyMilestone("Animation");
        });
}

void WLXAppToWhirlexTransaction::performSuspend() {
    scene::TransactionPtr t;
    // The first key with a transaction wins, so one that activates the shell goes before an exit,
    // and an exit before a suspend.
    for (auto* key : {WLXTransactionActivateShellTransactionKey, WLXTransactionAppExitedTransactionKey,
                      WLXTransactionSuspendAppTransactionKey})
        if ((t = WLXContextTransactionForKey(*this, key))) break;
    if (!t) {
        KESTROS_LOG(log::kNotice,
                    "Tried to dismiss an application view controller without a suspend transaction.  WHY?????? Adding a "
                    "to shell transaction just to be safe.");
        t = std::make_shared<HDRSHLActivateShellTransaction>();
    }
    if (!t->hasStarted()) addChildTransaction(t);
}

void WLXAppToWhirlexTransaction::_didComplete() {
    if (dismissing_) dismissing_->removeFromSuperview();
    if (auto d = navigationTransactionAnimatorDelegate()) d->completeAnimationToViewController(ending_);
    HDRSHLTransaction::_didComplete();
}

}  // namespace whirlex
