// The shell's named services.

#include "ServiceTable.h"

namespace kestros::security {

std::vector<Row> whirlexRows() {
    using plist::Value;
    return {
        {"com.quillon.whirlex", "com.quillon.whirlex.uitrigger",
         send("com.quillon.whirlex.uitrigger", R"({"kRequest":"kUIProviders"})"), "com.quillon.whirlex.uitrigger",
         Value(true), "mobile", closedOnClient, replied, "the connection closed"},
        {"com.quillon.whirlex", "com.quillon.whirlex.glanceservice",
         send("com.quillon.whirlex.glanceservice",
              R"({"selector":"hasMaximumNumberOfActiveGlances:","arguments":[],"wantsReply":true})"),
         "com.quillon.whirlex.glanceservice", Value(true), "mobile", closedOnClient, replied, "the connection closed"},
    };
}

}  // namespace kestros::security
