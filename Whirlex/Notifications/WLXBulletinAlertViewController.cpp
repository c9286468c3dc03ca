#include "Whirlex/Notifications/WLXBulletinAlertViewController.h"

namespace whirlex {

kestros::ui::ImagePtr WLXBulletinHeaderInfo::icon() const {
    auto it = customInfo_.find(WUISBulletinQuickLookIconKey);
    if (it == customInfo_.end()) return nullptr;
    auto p = std::any_cast<kestros::ui::ImagePtr>(&it->second);
    return p ? *p : nullptr;
}

}  // namespace whirlex
