#pragma once

// The inter-RAT clients' controller (kinds 7, 8, 11, 12, 13). The least form: it keeps the client's
// connection for the link-evaluation managers; subscriptions (401 to 405, 600) come with them.

#include "coexordd/Coex/CXN_Controller.h"
#include "coexordd/Coex/CXN_Logging.h"

class CXO_iRATClientController : public CXN_RadioController {
public:

};
