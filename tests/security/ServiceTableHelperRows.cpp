// The named services of the daemons' helpers, surrogates and agents, and the radio's.

#include "ServiceTable.h"

namespace kestros::security {

std::vector<Row> helperRows() {
    using plist::Value;
    return {};
}

}  // namespace kestros::security
