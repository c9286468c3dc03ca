#include "ringwardd/DWXRingwardDaemon/RWDAccountsController.h"

#include <fmt/format.h>

#include "kestros/dwx/DWXLogging.h"
#include "kestros/prefs/Preferences.h"

RWDAccountsController::RWDAccountsController() {
    auto v = kestros::prefs::copyAppValue("lastKnownOutgoingCallerID", DWXBundleIdentifierDialwickFramework);
    if (v && v->isString()) outgoingCallerID_ = v->stringValue();
    else if (v) RWDLog("AccountsController", 3, "Stored lastKnownOutgoingCallerID is not a string; ignoring it");
}

void RWDAccountsController::setOutgoingCallerID(const std::string& id) {
    if (id == outgoingCallerID_) return;
    outgoingCallerID_ = id;
    kestros::prefs::setAppValue("lastKnownOutgoingCallerID", kestros::plist::Value(id), DWXBundleIdentifierDialwickFramework);
    kestros::prefs::appSynchronize(DWXBundleIdentifierDialwickFramework);
    if (auto d = delegate_.lock()) d->outgoingCallerIDChanged();
}

std::string RWDAccountsController::debugDescription() const {
    return fmt::format("<RWDAccountsController {} accounts=() hasOutgoingCallerID={}>", static_cast<const void*>(this),
                       !outgoingCallerID_.empty());
}
