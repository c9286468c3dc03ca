#pragma once

// The Bluetooth stack's controller (kind 4). The least form: it takes the client's connection and
// kind; the Bluetooth messages (500 to 511) are decoded by the Bluetooth controller proper.

#include "coexordd/Coex/CXN_Controller.h"
#include "coexordd/Coex/CXN_Logging.h"

class CXN_BTController : public CXN_RadioController {
public:

};
