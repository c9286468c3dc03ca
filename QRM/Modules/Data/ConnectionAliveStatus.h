#pragma once
// The one-line state of a server connection's alive policy, as its timer logs it.
#include <string>

#include "QRM/Source/Common/ConnectionAlivePolicy.h"

std::string formatKeepAliveStatus(const ConnectionAlivePolicy& policy);
