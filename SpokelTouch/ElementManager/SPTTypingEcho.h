#pragma once

// The typing echo's decision: from the edited field's previous and new value and selection (all
// the application's), what was typed or deleted, by the typing feedback. A pure function, so that
// the element manager only reads the field and speaks the answer.
//
// Indices count UTF-16 code units. Every index into the texts is checked: any values and ranges
// give an answer inside the new (or old) text, never an access outside it.

#include <cstdint>
#include <optional>
#include <string>

#include "SpokelTouch/Elements/SPTElement.h"

namespace spokeltouch {

// Typing feedback values.
inline constexpr int32_t kSPTTypingFeedbackCharacters = 0;
inline constexpr int32_t kSPTTypingFeedbackWords = 1;
inline constexpr int32_t kSPTTypingFeedbackCharactersAndWords = 2;
inline constexpr int32_t kSPTTypingFeedbackNothing = 3;

struct SPTTypingEchoInput {
    std::u16string oldText;  // the typing buffer
    std::u16string newText;  // the field's value now ("" for a placeholder)
    SPTRange selection;      // the field's selection now
    SPTRange oldSelection;   // the selection buffer
    std::optional<std::string> type;  // the value-change type (AXConstants.h), none
    int32_t feedback = kSPTTypingFeedbackCharacters;
    bool phoneNumber = false;    // the new value is a phone number (its first run says so)
    bool textOperation = false;  // a paste the screen reader started
};

struct SPTTypingEcho {
    // A character of the new text said at once (typed, or swapped in), its index.
    std::optional<uint32_t> characterAt;
    // The character's list-item attributes are dropped unless its list item starts there.
    bool characterTrimsListItem = false;
    // What is said (before the caller's substitutions below).
    std::optional<std::u16string> text;
    // The word just ended, in the new text: the caller asks whether it is misspelled.
    std::optional<SPTRange> wordRange;
    bool deleted = false;
    bool inserted = false;
    bool stripDashes = false;
    // The deleted text is a space: said by the space character's name.
    bool deletedSpace = false;
    // The text is the pasted text: the paste confirmation follows it.
    bool pasted = false;
    // A deletion at the start that removed nothing: the boundary sound.
    bool boundary = false;
    // The screen reader's text operation is over (a character was typed).
    bool endsTextOperation = false;
    bool selectionDeleted = false;
};

// The platform's word-break characters: white space, line breaks and punctuation.
bool SPTIsWordBreakCharacter(char16_t c);

SPTTypingEcho SPTComputeTypingEcho(const SPTTypingEchoInput& input);

}  // namespace spokeltouch
