/*
 * Feeds made-up key events to the one shared text search manager and checks the search text, the
 * cursor, the history, the speech and the boundary sounds that result. Key events are built from
 * accessibility records and go in through handleTextSearchEvent. The results are read from the
 * manager's accessors, from the logs of requests and sounds, and from the root configuration where
 * the history is stored. Because the manager outlives a test, the fixture resets it before and
 * after each one. A test that plants a stored history resets it once more so that the planted list
 * is read. Sessions are begun before anything is typed.
 */
#include "SpokelTouch/ElementManager/SPTTextSearchManager.h"

#include <gtest/gtest.h>

#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManagerBase.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTKeyInfo.h"
#include "SpokelTouch/Output/SPTConfiguration.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "SpokelTouch/Output/tests/SPTOutputManagerTestSupport.h"
#include "kestros/accessibility/AXPreferences.h"
#include "kestros/accessibility/AXSettings.h"
#include "kestros/accessibility/SRThread.h"

using namespace spokeltouch;
namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

constexpr uint32_t kCommand = kSPTKeyModifierCommand;

// The editor over a recording output path and a workspace for the typing settings; the clock is
// manual, so the history is saved only when the test moves it.
class SPTTextSearchManagerTest : public spokeltouch::testing::OutputManagerTest {
protected:
    // The workspace has to exist before its typing settings can be set, and the request log is
    // cleared last, so that whatever the earlier steps sent does not show up in a test's sent().
    void SetUp() override {
        OutputManagerTest::SetUp();
        ax::AXPreferences::setAccessibilityEnabled(true);
        workspace_ = SPTWorkspace::create();
        ASSERT_NE(workspace_, nullptr);
        workspace_->setHwTypingFeedback(3);  // no typing echo unless a test asks for it
        workspace_->setTypingPitchChangeEnabled(false);
        SPTTextSearchManager::resetForTests();
        SPTOutputRequest::clearPreviousRequests();
    }
    // Goes roughly backwards through SetUp: the manager is reset and outstanding work settled
    // while the workspace still exists, and the base fixture is torn down last.
    void TearDown() override {
        SPTTextSearchManager::resetForTests();
        settle();
        workspace_.reset();
        ax::SRThreadKeys::settleForTests();
        ax::AXSettings::resetForTests();
        ax::AXPreferences::resetForTests();
        OutputManagerTest::TearDown();
    }

    // The command string is left empty, so the event is known by its key alone. The down flag sets
    // both the record's type and the key info, which keeps the two in agreement for a key-up.
    static std::shared_ptr<SPTEvent> key(uint16_t code, const std::string& characters = {}, uint32_t modifiers = 0,
                                         bool down = true) {
        ax::AXEventRecord record;
        record.type = down ? kSPTKeyEventTypeKeyDown : kSPTKeyEventTypeKeyUp;
        record.keyInfo = ax::AXKeyInfo{code, modifiers, down, characters, characters};
        return SPTEvent::keyEventWithCommand(std::string(), std::make_shared<SPTKeyInfo>(record));
    }
    // A letter key (usage 4 is "a"; the code only has to be none of the editing keys).
    void type(const std::string& characters) { search.handleTextSearchEvent(key(4, characters)); }
    // Sends no characters, so an editing key has to be recognised by its code and modifiers.
    void press(uint16_t code, uint32_t modifiers = 0) { search.handleTextSearchEvent(key(code, {}, modifiers)); }

    // The texts of every request sent, oldest first, one vector per request (braille left out).
    static std::vector<std::vector<std::string>> sent() {
        std::vector<std::vector<std::string>> out;
        auto requests = SPTOutputRequest::previousRequests();
        // previousRequests() lists the newest first. Walking it in reverse gives the order of
        // sending, so sent().back() is the latest request.
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            std::vector<std::string> texts;
            for (const auto& action : (*it)->outputActions())
                if (action->component() != SPTOutputComponentBraille) texts.push_back(action->string());
            // Pushed even when no text was collected, so a request that held only braille still
            // counts as a request.
            out.push_back(texts);
        }
        return out;
    }
    static std::vector<std::string> boundarySounds() {
        std::vector<std::string> out;
        // Matches on a part of the name, so a folder or an extension around the sound's name does
        // not matter.
        for (const auto& s : SPTOutputManager::previousSoundsPlayed())
            if (s.find("WrapBoundary") != std::string::npos) out.push_back(s);
        return out;
    }
    // Reads what was saved, not what the manager holds in memory. An empty optional means that
    // nothing is stored under the key.
    static std::optional<Value> storedHistory() {
        return SPTConfiguration::rootConfiguration().preferenceForKey(std::string(kSPTSearchBufferHistoryKey));
    }

    // Tests keep using this reference after resetForTests(), so the reset has to clear the same
    // object in place and must not replace it.
    SPTTextSearchManager& search = SPTTextSearchManager::sharedManager();
    std::shared_ptr<SPTWorkspace> workspace_;
};

}  // namespace

TEST_F(SPTTextSearchManagerTest, TypingInsertsAtTheCursor) {
    search.beginNewTextSearchSession();
    type("a");
    type("b");
    // Moves the cursor from 2 to 1, between a and b. The c then goes in at 1 and leaves the cursor
    // at 2.
    press(kSPTTextSearchKeyLeftArrow);
    type("c");
    EXPECT_EQ(search.currentSearchValue(), "acb");
    EXPECT_EQ(search.bufferIndex(), 2);  // after the c
}

TEST_F(SPTTextSearchManagerTest, OnlyKeyDownsEdit) {
    search.beginNewTextSearchSession();
    // The same letter as a key-up. If releases were handled like presses, each letter would be
    // entered twice.
    search.handleTextSearchEvent(key(4, "a", 0, false));
    // A null event has to be ignored without being dereferenced.
    search.handleTextSearchEvent(nullptr);
    EXPECT_EQ(search.currentSearchValue(), "");
    type("");  // a key without characters types nothing
    EXPECT_EQ(search.currentSearchValue(), "");
}

TEST_F(SPTTextSearchManagerTest, CharacterEchoAtTypingPitch) {
    // As these tests use the setting, 0 echoes characters, 1 words, 2 both and 3 neither.
    workspace_->setHwTypingFeedback(0);
    workspace_->setTypingPitchChangeEnabled(true);
    search.beginNewTextSearchSession();
    type("x");
    auto requests = SPTOutputRequest::previousRequests();
    ASSERT_EQ(requests.size(), 1u);
    auto action = requests[0]->outputActions().at(0);
    EXPECT_EQ(action->string(), "x");
    // The pitch is held in a std::any as a double; any other stored type would make the cast
    // throw. Typed text is raised to 1.5, while deleted text is lowered to 0.75 in the deletion
    // test.
    EXPECT_DOUBLE_EQ(std::any_cast<double>(action->objectForVariant(SPTOutputVariantPitch)), 1.5);
}

TEST_F(SPTTextSearchManagerTest, WordEchoSpeaksTheLastWord) {
    workspace_->setHwTypingFeedback(1);
    search.beginNewTextSearchSession();
    for (const char* c : {"c", "a", "t"}) type(c);
    // Letters alone send nothing under word echo; the word goes out when a break character ends
    // it.
    EXPECT_TRUE(sent().empty());
    type(" ");
    // No break character stands before this word, so the word is spoken alone, without the space
    // that ended it.
    EXPECT_EQ(sent(), (std::vector<std::vector<std::string>>{{"cat"}}));

    SPTOutputRequest::clearPreviousRequests();
    search.beginNewTextSearchSession();
    for (const char* c : {"t", "h", "e", " ", "c", "a", "t"}) type(c);
    // Drops the echo of "the", which the first space set off, so that the next check sees the
    // second word only.
    SPTOutputRequest::clearPreviousRequests();
    type(" ");
    // The last break character, the word and the space.
    EXPECT_EQ(sent(), (std::vector<std::vector<std::string>>{{" cat "}}));
}

TEST_F(SPTTextSearchManagerTest, BothEchoesGoOutAsOneRequest) {
    workspace_->setHwTypingFeedback(2);
    search.beginNewTextSearchSession();
    type("o");
    type("k");
    SPTOutputRequest::clearPreviousRequests();
    type(".");
    // Two strings in one inner vector are two actions of one request, the character before the
    // word. Two requests would read {{"."}, {"ok"}}. The full stop ends a word just as a space
    // does.
    EXPECT_EQ(sent(), (std::vector<std::vector<std::string>>{{".", "ok"}}));
}

TEST_F(SPTTextSearchManagerTest, CommandArrowsJumpAndHitTheBoundary) {
    search.beginNewTextSearchSession();
    for (const char* c : {"a", "b", "c"}) type(c);
    SPTOutputRequest::clearPreviousRequests();
    press(kSPTTextSearchKeyLeftArrow, kCommand);
    EXPECT_EQ(search.bufferIndex(), 0);
    // A jump speaks the text it passed over, here everything from 3 back to 0. From 1 to the end
    // further down it is "bc".
    EXPECT_EQ(sent(), (std::vector<std::vector<std::string>>{{"abc"}}));
    press(kSPTTextSearchKeyLeftArrow, kCommand);
    EXPECT_EQ(search.bufferIndex(), 0);
    EXPECT_EQ(boundarySounds().size(), 1u);
    press(kSPTTextSearchKeyRightArrow);
    EXPECT_EQ(search.bufferIndex(), 1);
    press(kSPTTextSearchKeyRightArrow, kCommand);
    EXPECT_EQ(search.bufferIndex(), 3);
    EXPECT_EQ(sent().back(), std::vector<std::string>{"bc"});
    press(kSPTTextSearchKeyRightArrow, kCommand);
    press(kSPTTextSearchKeyRightArrow);
    EXPECT_EQ(search.bufferIndex(), 3);
    // One sound came from the start of the text and two from its end, with and without Command.
    // The sound log is not cleared in between.
    EXPECT_EQ(boundarySounds().size(), 3u);
}

TEST_F(SPTTextSearchManagerTest, DeletingBackwardsForwardsAndToTheEnd) {
    workspace_->setTypingPitchChangeEnabled(true);
    search.beginNewTextSearchSession();
    for (const char* c : {"h", "e", "l", "l", "o"}) type(c);
    SPTOutputRequest::clearPreviousRequests();
    // Typing echo is off in this test, yet the deleted character is still spoken, at the lowered
    // pitch.
    press(kSPTTextSearchKeyDeleteBackward);
    EXPECT_EQ(search.currentSearchValue(), "hell");
    auto requests = SPTOutputRequest::previousRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]->outputActions().at(0)->string(), "o");
    EXPECT_DOUBLE_EQ(std::any_cast<double>(requests[0]->outputActions().at(0)->objectForVariant(SPTOutputVariantPitch)),
                     0.75);

    press(kSPTTextSearchKeyDeleteForward);  // at the end
    EXPECT_EQ(boundarySounds().size(), 1u);
    press(kSPTTextSearchKeyLeftArrow);
    press(kSPTTextSearchKeyLeftArrow);
    press(kSPTTextSearchKeyLeftArrow);  // h|ell
    // With Command, a forward delete removes all that follows the cursor and speaks it as one
    // text. The cursor stays at 1.
    press(kSPTTextSearchKeyDeleteForward, kCommand);
    EXPECT_EQ(search.currentSearchValue(), "h");
    EXPECT_EQ(search.bufferIndex(), 1);
    EXPECT_EQ(sent().back(), std::vector<std::string>{"ell"});
    // With Command, a backward delete removes everything before the cursor, here the single h.
    press(kSPTTextSearchKeyDeleteBackward, kCommand);
    EXPECT_EQ(search.currentSearchValue(), "");
    // The text is empty now, so there is nothing to delete; this is the second boundary after the
    // forward delete at the end.
    press(kSPTTextSearchKeyDeleteBackward);
    EXPECT_EQ(boundarySounds().size(), 2u);
}

TEST_F(SPTTextSearchManagerTest, HistoryIsSavedHalfASecondLaterNewestFirst) {
    search.beginNewTextSearchSession();
    type("a");
    search.endTextSearchSession();
    search.beginNewTextSearchSession();
    search.endTextSearchSession();  // an empty session still adds its text
    // The list in memory changes as soon as a session ends; the stored one follows with the
    // delayed save.
    EXPECT_EQ(search.history(), (std::vector<std::string>{"", "a"}));
    EXPECT_FALSE(storedHistory());
    advance(std::chrono::milliseconds(499));
    EXPECT_FALSE(storedHistory());
    // 499 and 2 make 501 milliseconds, just past the half second, so the two checks lie on either
    // side of the moment of saving.
    advance(std::chrono::milliseconds(2));
    auto stored = storedHistory();
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, Value::array({Value(""), Value("a")}));
}

TEST_F(SPTTextSearchManagerTest, ThirtyOneEntriesAreSavedAsTheThirtyNewest) {
    for (int i = 0; i < 31; ++i) {
        search.beginNewTextSearchSession();
        // From 10 on, both digits arrive as the characters of a single key event and are inserted
        // together.
        type(std::to_string(i));
        search.endTextSearchSession();
    }
    advance(std::chrono::seconds(1));
    auto stored = storedHistory();
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 30u);
    // The texts run from "0" to "30". With the newest first, index 0 holds "30" and index 29 holds
    // "1"; "0" is the entry that falls off.
    EXPECT_EQ(stored->getString(size_t{0}), "30");
    EXPECT_EQ(stored->getString(size_t{29}), "1");
}

TEST_F(SPTTextSearchManagerTest, HistoryMovementAndItsBoundaries) {
    SPTConfiguration::rootConfiguration().setPreference(Value::array({Value("newest"), Value("older"), Value("oldest")}),
                                                        std::string(kSPTSearchBufferHistoryKey));
    // The reset makes the manager take up the history planted just above.
    SPTTextSearchManager::resetForTests();
    search.beginNewTextSearchSession();
    press(kSPTTextSearchKeyUpArrow);
    // The position starts at 0, so the first up shows the second newest.
    EXPECT_EQ(search.currentSearchValue(), "older");
    // A recalled text puts the cursor at its end; "older" has five characters.
    EXPECT_EQ(search.bufferIndex(), 5);
    EXPECT_EQ(sent().back(), std::vector<std::string>{"older"});
    press(kSPTTextSearchKeyUpArrow);
    EXPECT_EQ(search.currentSearchValue(), "oldest");
    press(kSPTTextSearchKeyUpArrow);
    EXPECT_EQ(boundarySounds().size(), 1u);
    // The refused movement leaves the position at the oldest entry, index 2 of three.
    EXPECT_EQ(search.historyIndex(), 2);
    press(kSPTTextSearchKeyDownArrow);
    press(kSPTTextSearchKeyDownArrow);
    EXPECT_EQ(search.currentSearchValue(), "newest");
    // Going down from the newest entry clears the text and sounds the boundary, while the position
    // stays 0.
    press(kSPTTextSearchKeyDownArrow);
    EXPECT_EQ(search.currentSearchValue(), "");
    EXPECT_EQ(search.bufferIndex(), 0);
    EXPECT_EQ(search.historyIndex(), 0);
    EXPECT_EQ(boundarySounds().size(), 2u);
}

TEST_F(SPTTextSearchManagerTest, AHistoryOfTheWrongTypeIsEmpty) {
    SPTConfiguration::rootConfiguration().setPreference(Value("not a list"), std::string(kSPTSearchBufferHistoryKey));
    SPTTextSearchManager::resetForTests();
    EXPECT_TRUE(search.history().empty());
    // Entries that are not strings are dropped one by one, so a single bad entry does not cost the
    // rest of the list.
    SPTConfiguration::rootConfiguration().setPreference(Value::array({Value(int64_t{3}), Value("kept")}),
                                                        std::string(kSPTSearchBufferHistoryKey));
    SPTTextSearchManager::resetForTests();
    EXPECT_EQ(search.history(), std::vector<std::string>{"kept"});
}

namespace {

// The element manager's output gate, recording what it was given instead of sending it.
class RecordingGate : public SPTElementManagerBase {
public:
    // Does not call the base class, so a request that arrives here never reaches the request log
    // that sent() reads.
    void sendRequest(const SPTOutputRequestPtr& request) override { given.push_back(request); }
    std::vector<SPTOutputRequestPtr> given;
};

}  // namespace

TEST_F(SPTTextSearchManagerTest, EchoesLeaveThroughTheElementManagersOutputGate) {
    workspace_->setHwTypingFeedback(0);
    auto gate = std::make_shared<RecordingGate>();
    search.setOutputGate(gate);
    search.beginNewTextSearchSession();
    type("k");
    press(kSPTTextSearchKeyDeleteBackward);
    // One request for the character typed and one for the same character deleted, so both kinds of
    // echo use the gate.
    ASSERT_EQ(gate->given.size(), 2u);
    EXPECT_EQ(gate->given[0]->outputActions().front()->string(), "k");
    EXPECT_EQ(gate->given[1]->outputActions().front()->string(), "k");
    EXPECT_TRUE(sent().empty()) << "a request went around the gate";
    // The shared manager lives on after this test, so the gate is taken away again.
    search.setOutputGate({});
}
