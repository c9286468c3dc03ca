// The event factory's help branch: a few gestures mean something else while help mode is on (a
// two-finger double tap and hold labels nothing but is described), so the factory asks help mode.

#include "SpokelTouch/Input/SPTCommandHelper.h"
#include "SpokelTouch/Input/SPTEventFactory.h"

namespace spokeltouch {

bool SPTEventFactory::helpModeIsOn() const { return SPTCommandHelper::commandHelper().helpEnabled(); }

}  // namespace spokeltouch
