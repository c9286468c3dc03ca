#pragma once

// The Wi-Fi calling client's controller (kind 9). The least form: messages 201 and 202 come with
// the link evaluation.

#include "coexordd/Coex/CXN_Controller.h"
#include "coexordd/Coex/CXN_Logging.h"

class CXO_WiFiCallingController : public CXN_AppController {
public:

};
