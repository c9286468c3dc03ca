#pragma once
// Data-connection service types by index, as the packet-data client requests and the data
// service name them. Exported with C linkage because clients of the daemon resolve it by name.

extern "C" {
// The constant naming service type `index` ("kFNKDataConnectionServiceTypeInternet" for 0);
// "Err" for an index outside the table. The text is static.
const char* kFNKDataConnectionServiceTypeFromIndex(unsigned index);
}
