#pragma once

// The element manager's base: the text-unit cursor with which the wearer reads the focused
// element's text by character, word or line, one segment spoken at a time (list item labels, text
// attachments and phonetics handled). Sending a request and arming the phonetic letter timer are
// the manager's (subclass) business. Everything here runs on the element-manager thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <kestros/accessibility/SRTimer.h>

#include "SpokelTouch/Output/SPTAttributedString.h"
#include "SpokelTouch/Output/SPTOutputAction.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"

namespace spokeltouch {

class SPTElement;

// Text units of the cursor, and its directions.
inline constexpr int32_t kSPTTextUnitCharacter = 1;
inline constexpr int32_t kSPTTextUnitWord = 2;
inline constexpr int32_t kSPTTextUnitLine = 3;
inline constexpr int32_t kSPTTextDirectionForwards = 1;
inline constexpr int32_t kSPTTextDirectionBackwards = 2;

class SPTElementManagerBase {
public:
    SPTElementManagerBase();
    virtual ~SPTElementManagerBase();
    SPTElementManagerBase(const SPTElementManagerBase&) = delete;
    SPTElementManagerBase& operator=(const SPTElementManagerBase&) = delete;

    // Moves the cursor by one unit (kSPTTextUnit*) in the direction (kSPTTextDirection*) over the
    // text (UTF-8; the cursor counts UTF-16 units) and speaks the segment, or the boundary sound.
    void outputNextTextSegmentUnit(int32_t unit, int32_t direction, const std::string& text,
                                   const std::shared_ptr<SPTElement>& element);
    // Speaks one segment (UTF-16 range of text); an unset, empty or overlong range plays the
    // boundary sound instead.
    void outputTextSegmentForRange(SPTOutputRange range, const std::string& text,
                                   const std::shared_ptr<SPTElement>& element, bool usePhoneticLetterTimer);
    // Trimmed of white space and line breaks, the text is exactly U+FFFC.
    static bool stringIsTextAttachment(const std::string& text);

    // The manager queues the phonetic description of a letter after a pause; the base queues
    // nothing (false).
    virtual bool queuePhoneticTimerWithLetter(const std::string& letter, const SPTOutputRequestPtr& request);
    // The manager's output gate.
    virtual void sendRequest(const SPTOutputRequestPtr& request) = 0;

    void setUnitTestingMode(bool on) { inUnitTestingMode_ = on; }
    bool inUnitTestingMode() const { return inUnitTestingMode_; }

    int32_t elementUnitIndex() const { return elementUnitIndex_; }
    void setElementUnitIndex(int32_t index) { elementUnitIndex_ = index; }
    SPTOutputRange elementUnitOutputRange() const { return elementUnitOutputRange_; }
    void setElementUnitOutputRange(SPTOutputRange range) { elementUnitOutputRange_ = range; }
    // None until a segment is spoken (any answer, the not-found one too, then differs from it).
    std::optional<uint32_t> lastSeenLineStartPositionForFontProperties() const { return lastSeenLineStart_; }
    void setLastSeenLineStartPositionForFontProperties(std::optional<uint32_t> v) { lastSeenLineStart_ = v; }
    // Created and armed by the subclass; canceled here when a segment ends the reading.
    std::shared_ptr<kestros::accessibility::SRTimer> phoneticLetterTimer() const { return phoneticLetterTimer_; }
    void setPhoneticLetterTimer(std::shared_ptr<kestros::accessibility::SRTimer> timer) {
        phoneticLetterTimer_ = std::move(timer);
    }

protected:
    // The UTF-16 range of the composed character sequence before (backwards) or at (forwards) the
    // cursor, moving the cursor; unset at either end.
    SPTOutputRange outputRangeForCharacterSegment(const std::string& text, int32_t direction);
    // The element named by the attachment attribute of the attributed text, wrapped; null when none.
    static std::shared_ptr<SPTElement> textAttachmentElementForString(const SPTAttributedString& text);

private:
    int32_t elementUnitIndex_ = -1;
    SPTOutputRange elementUnitOutputRange_;
    std::shared_ptr<kestros::accessibility::SRTimer> phoneticLetterTimer_;
    std::optional<uint32_t> lastSeenLineStart_;
    bool inUnitTestingMode_ = false;
};

}  // namespace spokeltouch
