#include "Whirlex/Alerts/WLXBulletinPresenter.h"

namespace whirlex {

std::set<std::string> WLXBulletinPresenter::alertSuppressionContexts() const {
    if (!item_ || !item_->seedBulletin()) return {};
    const auto& c = item_->seedBulletin()->alertSuppressionContexts;
    return {c.begin(), c.end()};
}

void WLXBulletinPresenter::deactivate() {
    WLXBaseAlertViewController::deactivate();
    if (auto d = presenterDelegate()) d->didDeactivateBulletinPresenter(*this);
}

}  // namespace whirlex
