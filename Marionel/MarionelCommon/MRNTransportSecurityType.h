#pragma once

// Which of the two services to the phone carries a send.

#include <cstdint>

namespace marionel {

enum MRNTransportSecurityType : int64_t {
    // The secure service; refused while the device has not been unlocked since boot.
    MRNTransportSecurityTypeSecure = 0,
    // The secure service once the device has been unlocked since boot, else the insecure one.
    MRNTransportSecurityTypePreferSecure = 1,
    MRNTransportSecurityTypeInsecure = 2,
};

}  // namespace marionel
