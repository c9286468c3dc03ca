#include "Whirlex/Glances/WLXGlanceHostViewController.h"

#include "Whirlex/Glances/WLXGlance.h"

namespace whirlex {

std::shared_ptr<WLXGlanceHostViewController> WLXGlanceHostViewController::create(std::shared_ptr<WLXGlance> glance,
                                                                                std::string requester) {
    return kestros::ui::makeViewController<WLXGlanceHostViewController>(std::move(glance), std::move(requester));
}

WLXGlanceHostViewController::WLXGlanceHostViewController(std::shared_ptr<WLXGlance> glance, std::string requester)
    : glance_(glance), requester_(std::move(requester)) {}

void WLXGlanceHostViewController::setGlanceViewController(WUISGlanceServiceViewControllerPtr vc) {
    if (invalidated_ && vc) return;
    if (vc == glanceViewController_) return;
    if (glanceViewController_) {
        if (glanceViewController_->isViewLoaded() && isViewLoaded() && glanceViewController_->view()->superview() == view())
            glanceViewController_->view()->removeFromSuperview();
        if (glanceViewController_->parentViewController().get() == this) glanceViewController_->removeFromParentViewController();
    }
    glanceViewController_ = std::move(vc);
    if (!glanceViewController_) return;
    // The controller may still sit in another wrapper: it moves here.
    if (glanceViewController_->parentViewController()) glanceViewController_->removeFromParentViewController();
    addChildViewController(glanceViewController_);
    view()->addSubview(glanceViewController_->view());
    glanceViewController_->view()->setFrame(view()->bounds());
}

void WLXGlanceHostViewController::invalidate() {
    setGlanceViewController(nullptr);
    invalidated_ = true;
}

}  // namespace whirlex
