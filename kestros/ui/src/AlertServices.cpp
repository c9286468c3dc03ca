/*
 * Decides what happens to an alert as it comes up: the picture behind it, its place against alerts
 * already showing, whether it waits, and how it fades. A background holds weak links to its views
 * and pushes each change of provider to them; a view holds its background weakly and pulls the
 * picture itself. The composite policies keep a list and ask it from the last added to the first,
 * so a later policy can override an earlier one. The fade animator works on a transition context,
 * which reports its end at most once.
 */
#include "kestros/ui/AlertServices.h"

#include <algorithm>

#include "kestros/ui/Label.h"

namespace kestros::ui {

// --- alert backgrounds

void WUISAlertBackground::setBackgroundProvider(std::shared_ptr<WUISAlertBackgroundProvider> provider) {
    provider_ = std::move(provider);
    // The views first, so that an alert that looks at them on the change sees the new picture.
    auto views = views_;
    // The loop runs over a copy because a view that reacts by calling setAlertBackground edits
    // views_, which would invalidate the iterators.
    for (auto& w : views)
        if (auto v = w.lock()) v->backgroundDidChange();
    if (alert_) alert_->backgroundDidChange();
}

std::shared_ptr<WUISAlertBackgroundView> WUISAlertBackgroundView::create(const Rect& frame) {
    auto v = makeView<WUISAlertBackgroundView>(frame);
    v->setBackgroundColor(Color::black());
    return v;
}

// Moves this view from the old background's list to the new one. Because the old entry is removed
// first, setting the same background twice still leaves a single entry. Expired entries are pruned
// on the way, so the lists do not grow with dead views. Null detaches the view and clears its
// picture.
void WUISAlertBackgroundView::setAlertBackground(const std::shared_ptr<WUISAlertBackground>& background) {
    auto self = std::static_pointer_cast<WUISAlertBackgroundView>(shared_from_this());
    if (auto old = background_.lock()) {
        auto& v = old->views_;
        v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& w) { return w.expired() || w.lock() == self; }), v.end());
    }
    background_ = background;
    if (background) {
        auto& v = background->views_;
        v.erase(std::remove_if(v.begin(), v.end(), [](const auto& w) { return w.expired(); }), v.end());
        v.push_back(self);
    }
    backgroundDidChange();
}

ImagePtr WUISAlertBackgroundView::image() const { return imageView_ ? imageView_->image() : nullptr; }

// Ends in one of two states: with a picture, or with none when the background has gone, has no
// provider, or the provider returns null. The image view is made on the first picture and kept
// afterwards, so losing the picture just empties it.
void WUISAlertBackgroundView::backgroundDidChange() {
    auto background = background_.lock();
    auto provider = background ? background->backgroundProvider() : nullptr;
    ImagePtr picture = provider ? provider->image() : nullptr;
    if (!picture) {
        if (imageView_) imageView_->setImage(nullptr);
        return;
    }
    if (!imageView_) {
        imageView_ = ImageView::create();
        imageView_->setUserInteractionEnabled(false);
        imageView_->setAlpha(kPictureAlpha);
        imageView_->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
        // Index 0 keeps the picture behind subviews that were added before the first picture
        // arrived.
        insertSubview(imageView_, 0);
    }
    // The frame is set on each change; between changes the autoresizing mask makes the picture
    // follow the view's size.
    imageView_->setFrame(bounds());
    imageView_->setImage(std::move(picture));
}

// Finds a background on entering a window, and just when no live one is set, so a background given
// explicitly is kept. When the search finds no alert, the view stays without one and looks again
// the next time it enters a window.
void WUISAlertBackgroundView::didMoveToWindow() {
    View::didMoveToWindow();
    if (!window() || !background_.expired()) return;
    // The alert this view belongs to: the first alert controller up the responder chain.
    for (auto r = nextResponder(); r; r = r->nextResponder())
        if (auto* alert = dynamic_cast<WUISAlertViewController*>(r.get())) {
            setAlertBackground(alert->background());
            return;
        }
}

// Unspecified means no opinion: the composite policy goes on to the next policy when it gets this
// answer.
int WUISAlertPolicy::presentationRuleForExistingAlertItem(const WUISAlertItem&, const WUISAlertItem&) {
    return WUISAlertPresentationRuleUnspecified;
}

std::string WUISAlertPolicy::descriptionForRule(int rule) {
    switch (rule) {
        case WUISAlertPresentationRuleUnspecified: return "Unspecified";
        case WUISAlertPresentationRuleDeny: return "Deny";
        case WUISAlertPresentationRuleBelow: return "Below";
        case WUISAlertPresentationRuleDisplace: return "Displace";
        case WUISAlertPresentationRuleAbove: return "Above";
        default: return "Unknown (" + std::to_string(rule) + ")";
    }
}

// Null is dropped here, so the loops over policies_ can dereference each entry without a check.
void WUISCompositeAlertPolicy::addAlertPolicy(WUISAlertPolicyPtr policy) {
    if (policy) policies_.push_back(std::move(policy));
}

// Takes out one entry, the most recently added match, so a policy added twice has to be removed
// twice. A reverse iterator's base() points one past its element; stepping on first gives the
// forward iterator to the match itself. With three entries and a match in the last, the erased
// position is begin() + 2.
void WUISCompositeAlertPolicy::removeAlertPolicy(const WUISAlertPolicyPtr& policy) {
    auto it = std::find(policies_.rbegin(), policies_.rend(), policy);
    if (it != policies_.rend()) policies_.erase(std::next(it).base());
}

// The last added policy that has a rule and answers something other than Unspecified decides. If
// none does, or the list is empty, the incoming alert goes above.
int WUISCompositeAlertPolicy::presentationRuleForExistingAlertItem(const WUISAlertItem& existing,
                                                                   const WUISAlertItem& incoming) {
    // A copy: a policy may add or remove policies while it answers.
    auto policies = policies_;
    for (auto it = policies.rbegin(); it != policies.rend(); ++it) {
        if (!(*it)->hasPresentationRuleForExistingAlertItem(existing, incoming)) continue;
        int rule = (*it)->presentationRuleForExistingAlertItem(existing, incoming);
        if (rule != WUISAlertPresentationRuleUnspecified) return rule;
    }
    return WUISAlertPresentationRuleAbove;
}

// One refusal is enough to keep the alert; with no policies it can be removed.
bool WUISCompositeAlertPolicy::canRemoveAlertItem(const WUISAlertItem& item) {
    auto policies = policies_;
    bool can = true;
    // Every policy is asked, so each can log its own refusal.
    for (auto& p : policies)
        if (!p->canRemoveAlertItem(item)) can = false;
    return can;
}

std::shared_ptr<WUISMatrixAlertPolicy> WUISMatrixAlertPolicy::defaultAlertPolicy() {
    static auto shared = std::make_shared<WUISMatrixAlertPolicy>();
    return shared;
}

// The exact names are tested before the prefix, so a service named here keeps its own class even
// if its name also begins with the prefix. The comparison is case sensitive, and anything
// unmatched, the empty string included, is kOther.
WUISMatrixAlertPolicy::AlertClass WUISMatrixAlertPolicy::alertClassForIdentifier(const std::string& identifier) {
    if (identifier == WUISAlertLockScreenServiceName) return kLock;
    if (identifier == WUISAlertShutdownServiceName) return kShutdown;
    if (identifier == WUISAlertBulletinServiceName) return kBulletin;
    if (identifier.rfind("com.quillon.whirlex.", 0) == 0) return kSystem;
    return kOther;
}

// The rule says where the incoming alert goes relative to the existing one. A bulletin arriving
// over a lock alert reads row lock, column bulletin and goes above; a lock alert arriving over a
// bulletin reads row bulletin, column lock and goes below. Two alerts of class other displace one
// another.
int WUISMatrixAlertPolicy::presentationRuleForExistingAlertItem(const WUISAlertItem& existing,
                                                                const WUISAlertItem& incoming) {
    constexpr int D = WUISAlertPresentationRuleDisplace, A = WUISAlertPresentationRuleAbove,
                  B = WUISAlertPresentationRuleBelow;
    // The class values are used directly as indices, so they must run from 0 to 4 in the same
    // order as these rows and columns. A new class needs both a row and a column.
    static constexpr int kMatrix[5][5] = {
        // incoming: lock shutdown system bulletin other
        {D, A, A, A, B},  // existing lock
        {B, D, B, B, B},  // existing shutdown
        {B, A, A, B, B},  // existing system
        {B, A, A, A, B},  // existing bulletin
        {B, A, A, A, D},  // existing other
    };
    return kMatrix[alertClassForIdentifier(existing.identifier())][alertClassForIdentifier(incoming.identifier())];
}

// The list names the exceptions: an excluded identifier is presented, and whatever is not in the
// list waits in the queue.
int WUISModalAppAssertionAlertSuppressionPolicy::suppressionRuleForAlertItem(const WUISAlertItem& item) {
    bool excluded = std::find(excluded_.begin(), excluded_.end(), item.identifier()) != excluded_.end();
    return excluded ? WUISAlertSuppressionRulePresent : WUISAlertSuppressionRuleQueue;
}

// System and shutdown alerts are left to other policies. In a composite this makes the search pass
// on to an earlier policy rather than stop here.
bool WUISAssertionAlertSuppressionPolicy::hasSuppressionRuleForAlertItem(const WUISAlertItem& item) {
    return WUISMatrixAlertPolicy::alertClassForIdentifier(item.identifier()) != WUISMatrixAlertPolicy::kSystem &&
           WUISMatrixAlertPolicy::alertClassForIdentifier(item.identifier()) != WUISMatrixAlertPolicy::kShutdown;
}

// Asked directly, without the has-rule check, it still answers for system and shutdown alerts:
// they are presented, while lock, bulletin and other alerts are queued.
int WUISAssertionAlertSuppressionPolicy::suppressionRuleForAlertItem(const WUISAlertItem& item) {
    return hasSuppressionRuleForAlertItem(item) ? WUISAlertSuppressionRuleQueue : WUISAlertSuppressionRulePresent;
}

void WUISCompositeAlertSuppressionPolicy::addSuppressionPolicy(WUISAlertSuppressionPolicyPtr p) {
    if (p) policies_.push_back(std::move(p));
}

void WUISCompositeAlertSuppressionPolicy::removeSuppressionPolicy(const WUISAlertSuppressionPolicyPtr& p) {
    auto it = std::find(policies_.begin(), policies_.end(), p);
    if (it != policies_.end()) policies_.erase(it);
}

// Searches from the last added to the first and stops at the first policy that claims the item;
// null means that no policy does.
WUISAlertSuppressionPolicyPtr WUISCompositeAlertSuppressionPolicy::suppressionPolicyForAlertItem(const WUISAlertItem& item) {
    for (auto it = policies_.rbegin(); it != policies_.rend(); ++it)
        if ((*it)->hasSuppressionRuleForAlertItem(item)) return *it;
    return nullptr;
}

int WUISCompositeAlertSuppressionPolicy::suppressionRuleForAlertItem(const WUISAlertItem& item) {
    auto p = suppressionPolicyForAlertItem(item);
    return p ? p->suppressionRuleForAlertItem(item) : WUISAlertSuppressionRulePresent;
}

// The default counts as an applicable answer, so the flag becomes true even when no policy claims
// the item. Otherwise the chosen policy gets the pointer and sets the flag itself. A null pointer
// is accepted on the default path.
int WUISCompositeAlertSuppressionPolicy::suppressionRuleForAlertItem(const WUISAlertItem& item, bool* applicable) {
    auto p = suppressionPolicyForAlertItem(item);
    if (!p) {
        if (applicable) *applicable = true;
        return WUISAlertSuppressionRulePresent;
    }
    return p->suppressionRuleForAlertItem(item, applicable);
}

// The first call wins and later ones are ignored, whatever they report. The flag is set before the
// handler runs, so a handler that calls back in returns at once, and moving the handler out frees
// what it captured once it has run.
void WUISAlertAnimatedTransitionContext::completeTransition(bool didComplete) {
    if (complete_) return;
    complete_ = true;
    if (auto h = std::move(didComplete_)) h(didComplete);
}

double WUISAlertFadeAnimator::alertTransitionDuration(const WUISAlertAnimatedTransitionContextPtr& context) {
    return context && context->action() != WUISAlertTransitionActionStay ? kDuration : 0;
}

// Runs one of three paths: finish at once, fade in, or fade out and remove. The completion is
// copied into the finish step, so it does not depend on the animator still being alive when the
// fade ends.
void WUISAlertFadeAnimator::animateAlertTransition(const WUISAlertAnimatedTransitionContextPtr& context) {
    if (!context) return;
    auto completion = completion_;
    auto finish = [completion](const WUISAlertAnimatedTransitionContextPtr& c, bool done) {
        c->completeTransition(done);
        if (completion) completion(done);
    };
    auto alert = context->alertViewController();
    if (!alert || context->action() == WUISAlertTransitionActionStay) {
        // A default Rect stands for no frame given. On this path the view is then left where it is
        // and is not added to the container either.
        if (alert && context->containerView() && context->finalFrame() != Rect()) {
            alert->view()->setFrame(context->finalFrame());
            if (alert->view()->superview() != context->containerView()) context->containerView()->addSubview(alert->view());
        }
        finish(context, true);
        return;
    }
    auto view = alert->view();
    if (context->action() == WUISAlertTransitionActionPresent) {
        // Made transparent before it joins the container, so it does not show at full strength
        // ahead of the fade.
        view->setAlpha(0);
        if (context->finalFrame() != Rect()) view->setFrame(context->finalFrame());
        if (context->containerView() && view->superview() != context->containerView())
            context->containerView()->addSubview(view);
        // Weak: the animation lives in the view's own layer.
        std::weak_ptr<WUISAlertAnimatedTransitionContext> weak = context;
        // Whoever starts the transition must hold the context until the fade ends: if it has gone,
        // neither its handler nor the animator's completion runs. The animation's own finished
        // flag is ignored and true is reported.
        View::animate(kDuration, [view] { view->setAlpha(1); }, [weak, finish](bool) {
            if (auto c = weak.lock()) finish(c, true);
        });
        return;
    }
    std::weak_ptr<WUISAlertAnimatedTransitionContext> weak = context;
    std::weak_ptr<View> weakView = view;
    View::animate(kDuration, [view] { view->setAlpha(0); }, [weak, weakView, finish](bool) {
        // Alpha goes back to 1 once the view is out of the hierarchy, so it is visible again if it
        // is used later. This happens even when the context has gone.
        if (auto v = weakView.lock()) {
            v->removeFromSuperview();
            v->setAlpha(1);
        }
        if (auto c = weak.lock()) finish(c, true);
    });
}

}  // namespace kestros::ui
