/*
 * Tells the delegate, if it still exists, once the base class has deactivated.
 */
#include "Whirlex/Alerts/WLXBulletinPresenter.h"

namespace whirlex {

void WLXBulletinPresenter::deactivate() {
    WLXBaseAlertViewController::deactivate();
    if (auto d = presenterDelegate()) d->didDeactivateBulletinPresenter(*this);
}

}  // namespace whirlex
