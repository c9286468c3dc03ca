#pragma once

// Small helpers of the element model: the digit a phone-number field lost when its value changed,
// and two free functions the event factory and the workspace use.

#include <cstdint>
#include <optional>
#include <string>

#include "kestros/runloop/RunLoop.h"

#include "SpokelTouch/Input/SPTEvent.h"

namespace kestros::accessibility {
struct AXEventRecord;
}

namespace spokeltouch {

class SPTElementUtilities {
public:
    // Removes every hyphen, parenthesis and white-space character ("[-()\s]").
    static std::string phoneNumberWithoutFormattingCharacters(const std::string& string);
    // Index (in characters) of the first difference, a no-break space equal to a space; when the
    // old text runs out without a difference and is at least as long as the new one, its length - 1.
    static int32_t findLocationOfDifferenceInOldString(const std::string& oldString, const std::string& newString);
    // The one character the stripped old text lost at the difference, none past its end.
    static std::optional<std::string> handleValueChangeForPhoneDeletionWithOldString(const std::string& oldString,
                                                                                     const std::string& newString);
};

// When the record's hand has exactly one path, moves that path to the point; else nothing.
void SPTEventSetSinglePathLocation(kestros::accessibility::AXEventRecord& record, SPTPoint point);
// Stops the run loop (nothing for none).
void SPTStopRunLoop(const kestros::runloop::RunLoopPtr& runLoop);

}  // namespace spokeltouch
