#pragma once

// The view controller of a bulletin alert: it wraps the primary page a client factory made for
// the alert item and is the presenter the bulletin alert provider shows. The header info is what
// the header of a quick/long-look page shows.

#include <cstdint>
#include <memory>

#include "Whirlex/Alerts/WLXBulletinAlertItem.h"
#include "Whirlex/Alerts/WLXBulletinPresenter.h"
#include "Whirlex/Notifications/WUISBulletinClientFactory.h"

namespace whirlex {

// What the header of a bulletin's quick/long-look page shows.
class WLXBulletinHeaderInfo {
public:
    WLXBulletinHeaderInfo(WLXBulletinAlertItemPtr bulletin, WUISCustomInfo customInfo)
        : bulletin_(std::move(bulletin)), customInfo_(std::move(customInfo)) {}
    const WLXBulletinAlertItemPtr& bulletin() const { return bulletin_; }
    const WUISCustomInfo& customInfo() const { return customInfo_; }
    kestros::ui::ImagePtr icon() const;

private:
    WLXBulletinAlertItemPtr bulletin_;
    WUISCustomInfo customInfo_;
};

class WLXBulletinAlertViewController : public WLXBulletinPresenter {
public:
    // 1: the quick look.
    static constexpr int64_t kAnimationStyleQuickLook = 1;
    WLXBulletinAlertViewController(WLXBulletinAlertItemPtr bulletin, WUISBulletinClientFactoryPtr clientFactory,
                                   WUISBulletinPrimaryPagePresentationPtr primaryPagePresentation, int64_t animationStyle)
        : WLXBulletinPresenter(std::move(bulletin)),
          factory_(std::move(clientFactory)),
          page_(std::move(primaryPagePresentation)),
          animationStyle_(animationStyle) {}
    const WLXBulletinAlertItemPtr& bulletin() const { return bulletinAlertItem(); }
    const WUISBulletinClientFactoryPtr& clientFactory() const { return factory_; }
    const WUISBulletinPrimaryPagePresentationPtr& primaryPagePresentation() const { return page_; }
    int64_t animationStyle() const { return animationStyle_; }

    // A factory that builds its page asynchronously takes no merged bulletins.
    bool factorySupportsAsync() const override {
        return factory_ && factory_->supportsCreatePrimaryPagePresentationAsychronously();
    }

private:
    WUISBulletinClientFactoryPtr factory_;
    WUISBulletinPrimaryPagePresentationPtr page_;
    int64_t animationStyle_;
};
using WLXBulletinAlertViewControllerPtr = std::shared_ptr<WLXBulletinAlertViewController>;

}  // namespace whirlex
