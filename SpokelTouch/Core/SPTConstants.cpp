/*
 * Gives callers the service name through an ordinary function call.
 */
#include "SpokelTouch/Core/SPTConstants.h"

namespace spokeltouch {

const char* SPTServiceName() { return kSPTServiceName; }

}  // namespace spokeltouch
