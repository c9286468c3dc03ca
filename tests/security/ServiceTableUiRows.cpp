// The platform's UI services, served in the shell: screen capture and event injection. Both
// answer a client without their entitlement {"error": "not entitled"}; a served capture carries
// the screen's PNG, a served crown step {"ok": true}. And the user-notification dialog that is
// never denied, which needs com.quillon.whirlex.usernotification.neverdeny. A crown step this small moves nothing on the
// clock face, so the served client changes nothing the table looks at either.

#include "ServiceTable.h"

namespace kestros::security {

namespace {

// kestrosctl dialog prints the shell's response code, or says none came in the time it waited.
bool dialogRefused(const std::string& s) { return s.rfind("response 3\n", 0) == 0 || has(s, "\nresponse 3\n"); }
bool dialogShown(const std::string& s) {
    return has(s, (std::string("dialog: no response within ") + kServedWaitSeconds + " s").c_str());
}

}  // namespace

std::vector<Row> uiRows() {
    using plist::Value;
    return {
        {"com.quillon.whirlex", "com.quillon.kestros.ui.screenshot", send("com.quillon.kestros.ui.screenshot", "{}"),
         "com.quillon.kestros.ui.screenshot", Value(true), "mobile", replyHas(R"("error":"not entitled")"),
         replyHas(R"("png":{"$data":)"), R"(the error "not entitled")"},
        {"com.quillon.whirlex", "com.quillon.kestros.ui.event-injection",
         send("com.quillon.kestros.ui.event-injection", R"({"kind":"crown","delta":0.001})"),
         "com.quillon.kestros.ui.event-injection", Value(true), "mobile", replyHas(R"("error":"not entitled")"),
         replyHas(R"("ok":true)"), R"(the error "not entitled")"},
        // A dialog that is never denied: the shell answers a client without the entitlement at
        // once with the cancel response (3); the entitled client's dialog is shown and waits for
        // the wearer, so it hears nothing. Last of the shell's rows: the dialog stays up.
        {"com.quillon.whirlex", "com.quillon.LDUserNotification",
         {"--root", "{root}", "dialog",
          R"({"AlertHeader":"Service table","AlertMessage":"Never denied","DefaultButtonTitle":"OK","WLXSUserNotificationNeverDeny":true})",
          "--timeout", "{silence}"},
         "com.quillon.whirlex.usernotification.neverdeny", Value(true), "mobile", dialogRefused, dialogShown,
         "the cancel response (3)"},
    };
}

}  // namespace kestros::security
