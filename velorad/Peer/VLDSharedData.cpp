/*
 * Builds the one-line text form of a settings record, with the three switches as 0 or 1 and the
 * optional strings passed through two helpers that differ in what they reveal.
 */
#include "velorad/Peer/VLDSharedData.h"

#include <fmt/format.h>

namespace {
std::string text(const std::optional<std::string>& s) { return s ? *s : "(null)"; }
// Tests presence, not content: an identifier that is present but empty still prints as <set>.
std::string masked(const std::optional<std::string>& s) { return s ? "<set>" : "(null)"; }
}  // namespace

std::string VLDSharedData::description() const {
    return fmt::format("<VLDSharedData> enabled: {} dictation: {} activity continuation allowed {} assistant id {} "
                       "speech id {} language {} hostname {}",
                       int(veloraEnabled), int(dictationEnabled), int(activityContinuationAllowed), masked(assistantId),
                       masked(speechId), text(languageCode), text(hostname));
}
