/*
 * Holds the audit switch, off until the first load, and refreshes it from the stored preferences
 * each time the loader runs.
 */
#include "Whirlex/Notifications/WLXTransactionAuditHistory.h"

#include "kestros/prefs/UserDefaults.h"

namespace whirlex {

bool WLXBuildTransactionAuditHistory = false;

void WLXLoadTransactionAuditHistoryPreference() {
    kestros::prefs::UserDefaults defaults("com.quillon.Whirlex");
    defaults.synchronize();
    WLXBuildTransactionAuditHistory = defaults.boolForKey(kWLXTransactionAuditHistoryEnabledKey);
}

}  // namespace whirlex
