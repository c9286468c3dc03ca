// The platform's UI services, served in the shell: screen capture and event injection. Both
// answer a client without their entitlement {"error": "not entitled"}; a served capture carries
// the screen's PNG, a served crown step {"ok": true}. A crown step this small moves nothing on the
// clock face, so the served client changes nothing the table looks at either.

#include "ServiceTable.h"

namespace kestros::security {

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
    };
}

}  // namespace kestros::security
