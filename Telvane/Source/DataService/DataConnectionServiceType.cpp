#include "Telvane/Source/DataService/DataConnectionServiceType.h"

#include "kestros/telephony/DataServiceTypes.h"

// The table is the one the daemon's clients read the bits with.
extern "C" const char* kFNKDataConnectionServiceTypeFromIndex(unsigned index) {
    const char* name = kestros::telephony::FNKDataServiceTypeName(index);
    return name ? name : "Err";
}
