#pragma once

// The baseband client's controller (kind 3). The least form: it takes the client's connection and
// kind; the baseband messages (300 to 304) are decoded by the cellular controller proper.

#include "coexordd/Coex/CXN_Controller.h"
#include "coexordd/Coex/CXN_Logging.h"

class CXN_CellularController : public CXN_RadioController {
public:

};
