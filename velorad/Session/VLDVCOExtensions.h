#pragma once

// The daemon's additions to the ACE speech commands.

#include <optional>

#include "kestros/plist/Value.h"
#include "kestros/vco/VCOClasses.h"

// The interaction and session identifiers of a correction context; nothing unless it is a dictionary.
void vldSetAFCorrectionContext(kestros::vco::VCOSStartCorrectedSpeechRequest& command,
                               const std::optional<kestros::plist::Value>& context);
