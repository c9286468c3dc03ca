#pragma once

// The IP telephony client's controller (kind 10). The least form: message 700 comes with the link
// evaluation.

#include "coexordd/Coex/CXN_Controller.h"
#include "coexordd/Coex/CXN_Logging.h"

class CXO_VoxlaneController : public CXN_AppController {
public:

};
