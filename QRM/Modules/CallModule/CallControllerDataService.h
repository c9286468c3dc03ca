#pragma once
// The call controller's one use of the data service, kept apart: the data service's headers
// clash with the call module's.

namespace callcontroller {

// Tells the radio module's data service whether calls may move between data paths; nothing
// without a data service.
void setBlockInCallHandover(bool blocked);

}  // namespace callcontroller
