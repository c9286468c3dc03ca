// The platform's UI services, served in the shell: screen capture and event injection.

#include "ServiceTable.h"

namespace kestros::security {

std::vector<Row> uiRows() {
    using plist::Value;
    return {};
}

}  // namespace kestros::security
