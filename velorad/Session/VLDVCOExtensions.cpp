#include "velorad/Session/VLDVCOExtensions.h"

#include "kestros/af/AFRequestInfo.h"

using namespace kestros;

void vldSetAFCorrectionContext(vco::VCOSStartCorrectedSpeechRequest& command, const std::optional<plist::Value>& context) {
    if (!context || !context->isDictionary()) return;
    command.setInteractionId(context->getString(af::AFCorrectionContextInteractionIdKey));
    command.setSessionId(context->getString(af::AFCorrectionContextSessionIdKey));
}
