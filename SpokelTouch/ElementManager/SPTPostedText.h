#pragma once

// The text an application posts with an announcement (1008) or a page scroll (1009): a plain
// string, its attributed form ({"string", "runs"}), or the announcement dictionary
// ({AXAnnouncementString: text, attribute: value...}, whose other keys are attributes of the
// whole text). Anything else, or text over the attributed-text bounds, is none.

#include <cstdint>
#include <optional>
#include <string>

#include <kestros/plist/Value.h>

#include "SpokelTouch/Output/SPTAttributedString.h"

namespace spokeltouch {

struct SPTPostedText {
    std::string plain;
    std::optional<SPTAttributedString> attributed;  // none for a plain string
};

std::optional<SPTPostedText> SPTPostedTextFromNotificationData(const kestros::plist::Value& data);
// The attributes at index 0 (none for an empty text or a first run that does not start there).
SPTAttributes SPTPostedTextAttributesAtStart(const SPTAttributedString& text);
// An integer attribute (the announcement priority): 0 when absent, not a number or NaN; a real
// number beyond the 64-bit range gives the nearest end of it.
int64_t SPTPostedTextIntegerAttribute(const SPTAttributes& attributes, const std::string& key);

}  // namespace spokeltouch
