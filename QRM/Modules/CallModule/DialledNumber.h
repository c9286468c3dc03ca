#pragma once
// How the dialled text of a new call becomes its phone number: the same classification the
// client service's emergency-number check uses (post-dial digits split off, CLIR prefix taken
// off, MMI strings, emergency numbers and the carrier's emergency-only rules).
#include <string>

#include "QRM/Source/Common/QRMPhoneNumber.h"

// emergencyOnly: the device may dial only emergency numbers and what the carrier lets through.
QRMPhoneNumber classifyDialledNumber(const std::string& text, bool emergencyOnly);
