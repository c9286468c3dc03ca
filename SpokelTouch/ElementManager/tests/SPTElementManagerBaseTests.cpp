#include "SpokelTouch/ElementManager/SPTElementManagerBase.h"

#include <gtest/gtest.h>

#include "kestros/accessibility/AXFixtureApplication.h"
#include "kestros/accessibility/AXSettings.h"
#include "kestros/accessibility/AXUIElement.h"
#include "kestros/bundle/Bundle.h"

#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/tests/SPTOutputManagerTestSupport.h"

using namespace spokeltouch;

namespace {

// The manager's part of the base: what it is asked to send and to queue.
class RecordingManager : public SPTElementManagerBase {
public:
    void sendRequest(const SPTOutputRequestPtr& request) override { sent.push_back(request); }
    bool queuePhoneticTimerWithLetter(const std::string& letter, const SPTOutputRequestPtr&) override {
        queuedLetters.push_back(letter);
        return true;
    }
    std::string lastSpoken() const {
        if (sent.empty()) return {};
        std::string out;
        for (const auto& a : sent.back()->outputActions()) out += (out.empty() ? "" : "|") + a->string();
        return out;
    }
    std::vector<SPTOutputRequestPtr> sent;
    std::vector<std::string> queuedLetters;
};

// A fresh output manager with recording components; the screen reader's own strings.
class SPTElementManagerBaseTest : public spokeltouch::testing::OutputManagerTest {
protected:
    void beforeThreads() override { setEnvironment("KESTROS_BUNDLE_PATH", SPT_RESOURCES_DIR); }
    void SetUp() override {
        OutputManagerTest::SetUp();
        kestros::bundle::setPreferredLanguages({"en"});
        kestros::accessibility::AXSettings::shared().setPhoneticsFeedback(0);
    }
    void TearDown() override {
        if (app_) app_->unregisterInProcess();
        app_.reset();
        kestros::accessibility::AXSettings::resetForTests();
        kestros::bundle::setPreferredLanguages({});
        OutputManagerTest::TearDown();
    }
    // Each boundary is a wrap sound at once and a speech stop at once (boundary 0).
    size_t boundarySounds() {
        size_t n = 0;
        for (const auto& s : sound->fastSounds()) n += s == "Sounds/WrapBoundary.aiff";
        size_t stops = 0;
        for (int32_t b : speech->stops()) stops += b == 0;
        EXPECT_EQ(stops, n);
        return n;
    }
    // A text element (id 1) whose attributed value and line ranges the application answers as
    // given (JSON of the numbered attributes), and a photo (id 2) it can name as an attachment.
    SPTElementPtr textElement(const std::string& attributes) {
        if (app_) app_->unregisterInProcess();
        const std::string json = std::string("{\"bundleIdentifier\": \"com.kestros.cursor\", \"pid\": 7421, ") +
                                 "\"elements\": [{\"id\": 1, \"label\": \"Notes\", \"traits\": 262144, " +
                                 "\"attributes\": {" + attributes + "}}, " +
                                 "{\"id\": 2, \"label\": \"Photo\", \"value\": \"sunset\", \"traits\": 4}]}";
        auto app = kestros::accessibility::AXFixtureApplication::fromJSON(json);
        EXPECT_TRUE(app.ok()) << json;
        if (!app.ok()) return nullptr;
        app_ = *app;
        app_->registerInProcess();
        return SPTElement::elementWithUIElement(
            kestros::accessibility::AXUIElement::create(kestros::accessibility::AXElementRef{7421, 1}));
    }
    RecordingManager manager;
    kestros::accessibility::AXFixtureApplicationPtr app_;
};

// Attributed value (92508) and line range for a position (94009) as the application answers them.
std::string attributed(const std::string& text, const std::string& runAttributes) {
    return "\"92508\": {\"string\": \"" + text + "\", \"runs\": [{\"location\": 0, \"length\": 1, \"attributes\": {" +
           runAttributes + "}}]}";
}
std::string lineRange(int location, int length) {
    return "\"94009\": {\"AXValueType\": 4, \"location\": " + std::to_string(location) +
           ", \"length\": " + std::to_string(length) + "}";
}

}  // namespace

TEST_F(SPTElementManagerBaseTest, BackwardsAtTheStartPlaysTheBoundaryOnceThenForwardsSpeaksTheFirstCharacter) {
    manager.setElementUnitIndex(0);
    manager.outputNextTextSegmentUnit(kSPTTextUnitCharacter, kSPTTextDirectionBackwards, "abc", nullptr);
    EXPECT_EQ(manager.elementUnitIndex(), -1);
    EXPECT_TRUE(manager.sent.empty());
    EXPECT_EQ(boundarySounds(), 1u);

    manager.outputNextTextSegmentUnit(kSPTTextUnitCharacter, kSPTTextDirectionForwards, "abc", nullptr);
    ASSERT_EQ(manager.sent.size(), 1u);
    EXPECT_EQ(manager.lastSpoken(), "a");
    EXPECT_EQ(manager.elementUnitIndex(), 1);
    EXPECT_EQ(boundarySounds(), 1u);
    // The remembered range is one shorter than the segment (what the manager's echo expects).
    EXPECT_EQ(manager.elementUnitOutputRange(), (SPTOutputRange{0, 0}));
}

TEST_F(SPTElementManagerBaseTest, ForwardsAtTheEndStaysAtTheLength) {
    manager.setElementUnitIndex(2);
    manager.outputNextTextSegmentUnit(kSPTTextUnitCharacter, kSPTTextDirectionForwards, "ab", nullptr);
    EXPECT_EQ(manager.elementUnitIndex(), 2);
    EXPECT_TRUE(manager.sent.empty());
    EXPECT_EQ(boundarySounds(), 1u);
    // Backwards from past the end is capped at the length first.
    manager.setElementUnitIndex(40);
    manager.outputNextTextSegmentUnit(kSPTTextUnitCharacter, kSPTTextDirectionBackwards, "ab", nullptr);
    EXPECT_EQ(manager.lastSpoken(), "b");
    EXPECT_EQ(manager.elementUnitIndex(), 1);
}

TEST_F(SPTElementManagerBaseTest, AnEmojiOfSeveralCodeUnitsIsSpokenWhole) {
    // A thumbs-up with a skin tone: four UTF-16 units, one composed character.
    const std::string text = "a\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" "b";
    manager.setElementUnitIndex(1);
    manager.outputNextTextSegmentUnit(kSPTTextUnitCharacter, kSPTTextDirectionForwards, text, nullptr);
    EXPECT_EQ(manager.lastSpoken(), "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");
    EXPECT_EQ(manager.elementUnitIndex(), 5);
    manager.outputNextTextSegmentUnit(kSPTTextUnitCharacter, kSPTTextDirectionBackwards, text, nullptr);
    EXPECT_EQ(manager.lastSpoken(), "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");
    EXPECT_EQ(manager.elementUnitIndex(), 1);
}

TEST_F(SPTElementManagerBaseTest, WordsForwardsAndBackwards) {
    const std::string text = "hello big world";
    manager.setElementUnitIndex(-1);
    manager.outputNextTextSegmentUnit(kSPTTextUnitWord, kSPTTextDirectionForwards, text, nullptr);
    EXPECT_EQ(manager.lastSpoken(), "hello");
    EXPECT_EQ(manager.elementUnitIndex(), 5);
    manager.outputNextTextSegmentUnit(kSPTTextUnitWord, kSPTTextDirectionForwards, text, nullptr);
    EXPECT_EQ(manager.lastSpoken(), "big");
    EXPECT_EQ(manager.elementUnitIndex(), 9);
    // Backwards the word before the cursor: the one just read, then the one before it.
    manager.outputNextTextSegmentUnit(kSPTTextUnitWord, kSPTTextDirectionBackwards, text, nullptr);
    EXPECT_EQ(manager.lastSpoken(), "big");
    EXPECT_EQ(manager.elementUnitIndex(), 6);
    manager.outputNextTextSegmentUnit(kSPTTextUnitWord, kSPTTextDirectionBackwards, text, nullptr);
    EXPECT_EQ(manager.lastSpoken(), "hello");
    EXPECT_EQ(manager.elementUnitIndex(), 0);
    manager.outputNextTextSegmentUnit(kSPTTextUnitWord, kSPTTextDirectionBackwards, text, nullptr);
    EXPECT_EQ(manager.elementUnitIndex(), -1);
    EXPECT_EQ(boundarySounds(), 1u);
    manager.setElementUnitIndex(15);
    manager.outputNextTextSegmentUnit(kSPTTextUnitWord, kSPTTextDirectionForwards, text, nullptr);
    EXPECT_EQ(manager.elementUnitIndex(), 15);
    EXPECT_EQ(boundarySounds(), 2u);
    // The character timer flag belongs to characters only.
    EXPECT_TRUE(manager.queuedLetters.empty());
}

TEST_F(SPTElementManagerBaseTest, LinesForwardsAndBackwards) {
    const std::string text = "first line\nsecond\nthird";
    manager.setElementUnitIndex(-1);
    manager.outputNextTextSegmentUnit(kSPTTextUnitLine, kSPTTextDirectionForwards, text, nullptr);
    EXPECT_EQ(manager.lastSpoken(), "first line\n");
    manager.outputNextTextSegmentUnit(kSPTTextUnitLine, kSPTTextDirectionForwards, text, nullptr);
    EXPECT_EQ(manager.lastSpoken(), "second\n");
    EXPECT_EQ(manager.elementUnitIndex(), 18);
    manager.outputNextTextSegmentUnit(kSPTTextUnitLine, kSPTTextDirectionForwards, text, nullptr);
    EXPECT_EQ(manager.lastSpoken(), "third");
    manager.outputNextTextSegmentUnit(kSPTTextUnitLine, kSPTTextDirectionBackwards, text, nullptr);
    EXPECT_EQ(manager.lastSpoken(), "third");
    manager.outputNextTextSegmentUnit(kSPTTextUnitLine, kSPTTextDirectionBackwards, text, nullptr);
    EXPECT_EQ(manager.lastSpoken(), "second\n");
    EXPECT_EQ(manager.elementUnitIndex(), 11);
}

TEST_F(SPTElementManagerBaseTest, AnOtherUnitOrARangePastTheTextGivesTheBoundary) {
    manager.outputNextTextSegmentUnit(7, kSPTTextDirectionForwards, "abc", nullptr);
    EXPECT_EQ(boundarySounds(), 1u);
    manager.outputTextSegmentForRange({2, 5}, "abc", nullptr, false);
    EXPECT_EQ(boundarySounds(), 2u);
    EXPECT_TRUE(manager.sent.empty());
    EXPECT_EQ(manager.elementUnitOutputRange(), (SPTOutputRange{2, 5}));
}

TEST_F(SPTElementManagerBaseTest, PhoneticsFeedbackTwoSpeaksThePhoneticWordOnly) {
    kestros::accessibility::AXSettings::shared().setPhoneticsFeedback(2);
    manager.outputTextSegmentForRange({0, 1}, "abc", nullptr, true);
    EXPECT_EQ(manager.lastSpoken(), "alpha");
    EXPECT_TRUE(manager.queuedLetters.empty());
}

TEST_F(SPTElementManagerBaseTest, PhoneticsFeedbackOneQueuesTheLetterAfterTheCharacter) {
    kestros::accessibility::AXSettings::shared().setPhoneticsFeedback(1);
    bool fired = false;
    auto timer = kestros::accessibility::SRTimer::create([&] { fired = true; });
    timer->dispatchAfterDelay(10);
    manager.setPhoneticLetterTimer(timer);
    manager.outputTextSegmentForRange({1, 1}, "abc", nullptr, true);
    EXPECT_EQ(manager.lastSpoken(), "b");
    ASSERT_EQ(manager.queuedLetters.size(), 1u);
    EXPECT_EQ(manager.queuedLetters[0], "b");
    EXPECT_FALSE(timer->isPending());  // the earlier letter's description is canceled
    // Without the timer flag nothing is queued.
    manager.outputTextSegmentForRange({1, 1}, "abc", nullptr, false);
    EXPECT_EQ(manager.queuedLetters.size(), 1u);
    EXPECT_FALSE(fired);
}

TEST_F(SPTElementManagerBaseTest, TheBaseQueuesNoPhoneticLetter) {
    class Plain : public SPTElementManagerBase {
    public:
        void sendRequest(const SPTOutputRequestPtr&) override {}
        bool askBase() { return SPTElementManagerBase::queuePhoneticTimerWithLetter("a", nullptr); }
    } plain;
    EXPECT_FALSE(plain.askBase());
}

TEST_F(SPTElementManagerBaseTest, TextAttachmentIsOnlyTheReplacementCharacter) {
    EXPECT_TRUE(SPTElementManagerBase::stringIsTextAttachment("\xEF\xBF\xBC"));
    EXPECT_TRUE(SPTElementManagerBase::stringIsTextAttachment(" \n\xEF\xBF\xBC\t\n"));
    EXPECT_FALSE(SPTElementManagerBase::stringIsTextAttachment("\xEF\xBF\xBC\xEF\xBF\xBC"));
    EXPECT_FALSE(SPTElementManagerBase::stringIsTextAttachment("a\xEF\xBF\xBC"));
    EXPECT_FALSE(SPTElementManagerBase::stringIsTextAttachment(""));
}

TEST_F(SPTElementManagerBaseTest, ANewListItemLineSpeaksItsLabelFirstOnce) {
    auto element = textElement(attributed("M", "\"AXTokenListItemLabel\": \"bullet\"") + ", " + lineRange(0, 5));
    ASSERT_NE(element, nullptr);
    manager.outputTextSegmentForRange({0, 1}, "Milk\n", element, true);
    ASSERT_EQ(manager.sent.size(), 1u);
    EXPECT_EQ(manager.lastSpoken(), "bullet|M");
    EXPECT_EQ(manager.sent.back()->outputActions().front()->numberForVariant(SPTOutputVariantPitch), 0.85);
    EXPECT_EQ(manager.lastSeenLineStartPositionForFontProperties(), std::optional<uint32_t>(0));
    // The same line again: no label.
    manager.outputTextSegmentForRange({1, 1}, "Milk\n", element, true);
    EXPECT_EQ(manager.lastSpoken(), "i");
}

TEST_F(SPTElementManagerBaseTest, AListItemLabelIsSpokenWhenTheLineRangeIsNotAnswered) {
    // No line range for the position: the not-found start, which is still a new line at first.
    auto element = textElement(attributed("M", "\"AXTokenListItemLabel\": \"bullet\""));
    ASSERT_NE(element, nullptr);
    EXPECT_FALSE(manager.lastSeenLineStartPositionForFontProperties().has_value());
    manager.outputTextSegmentForRange({0, 1}, "Milk\n", element, true);
    EXPECT_EQ(manager.lastSpoken(), "bullet|M");
    manager.outputTextSegmentForRange({1, 1}, "Milk\n", element, true);
    EXPECT_EQ(manager.lastSpoken(), "i");
}

TEST_F(SPTElementManagerBaseTest, ABoundaryCancelsThePendingPhoneticLetter) {
    kestros::accessibility::AXSettings::shared().setPhoneticsFeedback(1);
    bool fired = false;
    auto timer = kestros::accessibility::SRTimer::create([&] { fired = true; });
    manager.setPhoneticLetterTimer(timer);
    struct Case {
        int32_t index;
        int32_t direction;
    };
    // Past the end forwards, before the start backwards.
    for (const Case c : {Case{3, kSPTTextDirectionForwards}, Case{0, kSPTTextDirectionBackwards}}) {
        timer->dispatchAfterDelay(10);
        ASSERT_TRUE(timer->isPending());
        manager.setElementUnitIndex(c.index);
        manager.outputNextTextSegmentUnit(kSPTTextUnitCharacter, c.direction, "abc", nullptr);
        EXPECT_FALSE(timer->isPending()) << c.index;
    }
    EXPECT_TRUE(manager.sent.empty());
    EXPECT_TRUE(manager.queuedLetters.empty());
    EXPECT_FALSE(fired);
}

TEST_F(SPTElementManagerBaseTest, AnAttachmentSpeaksTheAttachedElementsValueAndLabel) {
    const std::string ref = "\"AXTokenAttachment\": {\"AXElementToken\": true, \"AXElementPid\": 7421, \"AXElementID\": 2}";
    auto element = textElement(attributed("\\uFFFC", ref) + ", " + lineRange(0, 1));
    ASSERT_NE(element, nullptr);
    manager.outputTextSegmentForRange({0, 1}, "\xEF\xBF\xBC", element, true);
    EXPECT_EQ(manager.lastSpoken(), "sunset, Photo");
    // An attachment that names no element is the attachment word.
    auto bare = textElement(attributed("\\uFFFC", "\"AXTokenAttachment\": true") + ", " + lineRange(0, 1));
    manager.outputTextSegmentForRange({0, 1}, "\xEF\xBF\xBC", bare, true);
    EXPECT_EQ(manager.lastSpoken(), "attachment");
}
