// Value changes and the typing echo, the secure field's sound, the first-responder change that sets
// and clears the keyboard focus, and the small text-input notifications.

#include "SpokelTouch/ElementManager/tests/SPTTypingTestSupport.h"

namespace spokeltouch::typingtest {
namespace {

constexpr const char* kFields = R"({"bundleIdentifier": "com.kestros.typing", "name": "Typing",
  "elements": [
    {"id": 1, "label": "Message", "value": "", "traits": ["textEntry", "isEditing"], "frame": [0, 40, 300, 40]},
    {"id": 2, "label": "Password", "value": "", "traits": ["secureTextField", "textEntry", "isEditing"], "frame": [0, 80, 300, 40]},
    {"id": 3, "label": "Phone", "value": "", "traits": ["textEntry", "isEditing"], "frame": [0, 120, 300, 40]},
    {"id": 4, "label": "Send", "traits": ["button"], "frame": [0, 340, 100, 40]},
    {"id": 5, "label": "Draft", "value": "", "traits": ["textEntry", "isEditing"], "frame": [0, 160, 300, 40],
     "attributes": {"92508?": {"byParameter": [[{"AXValueType": 4, "location": 0, "length": 3},
        {"string": "teh", "runs": [{"location": 0, "length": 3, "attributes": {"AXTokenMisspelled": true}}]}]]}}},
    {"id": 6, "label": "Reply", "value": "", "traits": ["textEntry", "isEditing"], "frame": [0, 200, 300, 40],
     "attributes": {"92508?": {"byParameter": [[{"AXValueType": 4, "location": 0, "length": 3},
        {"string": "teh", "runs": [{"location": 0, "length": 3, "attributes": {"AXTokenMisspelled": false}}]}]]}}},
    {"id": 7, "label": "Volume", "value": "40%", "traits": ["adjustable"], "frame": [0, 260, 300, 40]}
  ]})";

const std::string kInsert = ax::kAXValueChangeTypeInsert;
const std::string kSingle = ax::kAXValueChangeTypeSingleInsert;
const std::string kDelete = ax::kAXValueChangeTypeDelete;
const std::string kDictation = ax::kAXValueChangeTypeDictation;

class SPTTypingEchoTest : public SPTTypingTest {
protected:
    void SetUp() override {
        SPTTypingTest::SetUp();
        ASSERT_NE(serveTyping(kFields), nullptr);
        workspace_->setTypingPitchChangeEnabled(true);
    }
    // Starts the field at value with the caret at its end.
    void start(uint64_t id, const std::string& value, int32_t feedback) {
        workspace_->setSwTypingFeedback(feedback);
        app_->changeAttribute(id, ax::kAXValueAttribute, Value(value));
        app_->changeAttribute(id, ax::kAXSelectedTextRangeAttribute,
                              ax::AXValueCreate(ax::AXRange{int64_t(SPTUTF16Length(value)), 0}));
        // Another element first, so that the field's buffers are read afresh.
        focus(4);
        focus(id);
        // Past the first-responder window of the empty-field bump.
        later(300);
        clearOutput();
    }
    static std::vector<std::string> lastTexts() {
        std::vector<std::string> texts;
        for (const auto& a : lastRequestActions()) texts.push_back(a->string());
        return texts;
    }
    static std::vector<double> lastPitches() {
        std::vector<double> pitches;
        for (const auto& a : lastRequestActions()) pitches.push_back(a->numberForVariant(SPTOutputVariantPitch).value_or(1.0));
        return pitches;
    }
};

// The echo of one edit, by typing feedback (0 characters, 1 words, 2 both, 3 nothing).
TEST_F(SPTTypingEchoTest, EchoesCharactersAndWordsAsTheFeedbackSays) {
    struct Case {
        const char* name;
        int32_t feedback;
        const char* before;
        const char* after;
        uint32_t caret;
        std::string type;
        std::vector<std::string> texts;  // empty: nothing sent
        std::vector<double> pitches;
    };
    const Case cases[] = {
        {"letter, characters", 0, "", "h", 1, kSingle, {"h"}, {1.5}},
        {"letter, words", 1, "", "h", 1, kSingle, {}, {}},
        {"letter, nothing", 3, "", "h", 1, kSingle, {}, {}},
        {"space ends the word, both", 2, "hello", "hello ", 6, kSingle, {" ", "hello"}, {1.5, 1.0}},
        {"space ends the word, words", 1, "hello", "hello ", 6, kSingle, {"hello"}, {1.0}},
        {"second word keeps its break in front", 1, "say hello", "say hello.", 10, kSingle, {" hello"}, {1.0}},
        {"second space, no word", 2, "hello ", "hello  ", 7, kSingle, {" "}, {1.5}},
        {"backspace", 0, "ab", "a", 1, kDelete, {"b"}, {0.75}},
        {"backspace over a space", 0, "a ", "a", 1, kDelete, {"space"}, {0.75}},
        {"accent replaces the letter", 0, "cafe", "caf\xc3\xa9", 4, "", {"\xc3\xa9"}, {1.5}},
        {"dictated text", 0, "", "hello world", 11, kDictation, {}, {}},
        {"a longer insertion, characters", 0, "ab", "ab cd", 5, kInsert, {" cd"}, {1.5}},
        {"a longer insertion, words", 1, "ab", "ab cd", 5, kInsert, {" cd"}, {1.5}},
        {"a longer insertion, both", 2, "ab", "ab cd", 5, kInsert, {" cd"}, {1.5}},
        {"a longer insertion, nothing", 3, "ab", "ab cd", 5, kInsert, {}, {}},
        {"space ends the word, nothing", 3, "hello", "hello ", 6, kSingle, {}, {}},
        {"accent, nothing", 3, "cafe", "caf\xc3\xa9", 4, "", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(1, c.before, c.feedback);
        edit(1, c.after, c.caret, c.type.empty() ? std::nullopt : std::optional<std::string>(c.type));
        if (c.texts.empty()) {
            EXPECT_TRUE(SPTOutputRequest::previousRequests().empty());
        } else {
            EXPECT_EQ(lastTexts(), c.texts);
            EXPECT_EQ(lastPitches(), c.pitches);
        }
        // Whatever was said, the buffers follow the field.
        onThread([&] {
            EXPECT_EQ(T::typingBuffer(m()), c.after);
            EXPECT_EQ(T::selectionBuffer(m()), (SPTRange{c.caret, 0}));
        });
    }
}

TEST_F(SPTTypingEchoTest, BackspaceInAnEmptyFieldOnlyBumps) {
    start(1, "", 0);
    edit(1, "", 0, kDelete);
    EXPECT_TRUE(SPTOutputRequest::previousRequests().empty());
    EXPECT_EQ(soundsPlayed("WrapBoundary"), 1u);

    // Within a quarter second of the field getting the focus the bump is not played.
    focus(4);
    focus(1);
    onThread([&] { T::lastFirstResponderChangeTime(m()) = kestros::time::absoluteTime(); });
    clearOutput();
    edit(1, "", 0, kDelete);
    EXPECT_EQ(soundsPlayed("WrapBoundary"), 0u);
}

TEST_F(SPTTypingEchoTest, DeletingASelectionSaysSo) {
    start(1, "hello", 0);
    onThread([&] { T::selectionBuffer(m()) = SPTRange{0, 5}; });
    edit(1, "", 0, kDelete);
    EXPECT_EQ(lastTexts(), (std::vector<std::string>{"selection deleted"}));
}

// Pasted text is said as pasted, wherever it went (the range comes from the caret after the paste).
TEST_F(SPTTypingEchoTest, APasteStartedByTheScreenReaderSaysThePastedText) {
    struct Case {
        const char* before;
        const char* after;
        uint32_t caret;
        const char* said;
    };
    const Case cases[] = {
        {"", "hi", 2, "hi, pasted"},
        {"xy", "ab xy", 3, "ab , pasted"},
        {"one", "one two three", 13, " two three, pasted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        start(1, c.before, 0);
        onThread([&] { T::tapShouldHandleTextOperation(m()) = true; });
        edit(1, c.after, c.caret, kInsert);
        EXPECT_EQ(lastTexts(), (std::vector<std::string>{c.said}));
    }
}

TEST_F(SPTTypingEchoTest, ASecureFieldGivesOnlyItsSound) {
    start(2, "", 0);
    edit(2, "s", 1, kSingle);
    edit(2, "se", 2, kSingle);
    EXPECT_EQ(soundsPlayed("SecureCharacter"), 2u);
    EXPECT_EQ(soundsPlayed("WrapBoundary"), 0u);
    // No text of the field in the record of what was said.
    EXPECT_TRUE(SPTOutputRequest::previousRequests().empty());

    // Emptied from more than one character: the boundary; from one character: still the
    // character sound (the last one went).
    edit(2, "", 0, kDelete);
    EXPECT_EQ(soundsPlayed("WrapBoundary"), 1u);
    edit(2, "x", 1, kSingle);
    clearOutput();
    edit(2, "", 0, kDelete);
    EXPECT_EQ(soundsPlayed("SecureCharacter"), 1u);
    EXPECT_EQ(soundsPlayed("WrapBoundary"), 0u);
    EXPECT_TRUE(SPTOutputRequest::previousRequests().empty());
}

// The feedback setting in force: braille-gesture input's while that rotor is on, else the hardware
// keyboard's while an application uses one, else the software keyboard's. Each case gives the
// setting in force a feedback that tells it from the other two.
TEST_F(SPTTypingEchoTest, TheFeedbackSettingFollowsBrailleGesturesThenAHardwareKeyboardThenSoftware) {
    constexpr int32_t kBrailleGestureInput = 46;
    struct Case {
        const char* name;
        bool brailleGestures;
        bool hardwareKeyboard;
        int32_t braille, hardware, software;
        int32_t inForce;
    };
    const Case cases[] = {
        {"software, letters", false, false, 3, 3, 0, 0},
        {"software, nothing", false, false, 0, 0, 3, 3},
        {"hardware keyboard, letters", false, true, 3, 0, 3, 0},
        {"hardware keyboard, nothing", false, true, 0, 3, 0, 3},
        {"braille gestures, letters", true, false, 0, 3, 3, 0},
        {"braille gestures, nothing", true, false, 3, 0, 0, 3},
        {"braille gestures over a hardware keyboard", true, true, 0, 3, 3, 0},
    };
    const int32_t rotorBefore = manager_->currentRotorType();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(1, "", c.software);
        workspace_->setHwTypingFeedback(c.hardware);
        workspace_->setBrailleGesturesTypingFeedback(c.braille);
        // The application element's keyboard kind (attribute 3007).
        app_->changeAttribute(0, 3007, c.hardwareKeyboard ? Value("hardware") : Value("software"));
        onThread([&] { manager_->setCurrentRotorType(c.brailleGestures ? kBrailleGestureInput : rotorBefore); });
        onThread([&] { EXPECT_EQ(T::typingFeedback(m()), c.inForce); });
        edit(1, "h", 1, kSingle);
        if (c.inForce == 0) EXPECT_EQ(lastTexts(), (std::vector<std::string>{"h"}));
        else EXPECT_TRUE(SPTOutputRequest::previousRequests().empty());
    }
    onThread([&] { manager_->setCurrentRotorType(rotorBefore); });
}

TEST_F(SPTTypingEchoTest, SuppressedValueChangesAreIgnoredUntilTheCounterRunsOut) {
    start(1, "", 0);
    workspace_->setSuppressValueChangeNotificationCount(2);
    edit(1, "a", 1, kSingle);
    edit(1, "ab", 2, kSingle);
    EXPECT_TRUE(SPTOutputRequest::previousRequests().empty());
    EXPECT_EQ(workspace_->suppressValueChangeNotificationCount(), 0);
    edit(1, "abc", 3, kSingle);
    EXPECT_EQ(lastTexts(), (std::vector<std::string>{"c"}));
}

TEST_F(SPTTypingEchoTest, APhoneNumberDeletionSpeaksTheDigitWithoutDashes) {
    const Value phone = Value::dictionary(
        {{"string", Value("555-1234")},
         {"runs", Value::array({Value::dictionary({{"location", Value::integer(int64_t(0))},
                                                   {"length", Value::integer(int64_t(8))},
                                                   {"attributes", Value::dictionary({{kSPTTokenPhoneContext, Value(true)}})}})})}});
    workspace_->setSwTypingFeedback(0);
    app_->changeAttribute(3, ax::kAXValueAttribute, phone);
    app_->changeAttribute(3, ax::kAXSelectedTextRangeAttribute, ax::AXValueCreate(ax::AXRange{8, 0}));
    focus(3);
    later(300);
    clearOutput();
    const Value shorter = Value::dictionary(
        {{"string", Value("555-123")},
         {"runs", Value::array({Value::dictionary({{"location", Value::integer(int64_t(0))},
                                                   {"length", Value::integer(int64_t(7))},
                                                   {"attributes", Value::dictionary({{kSPTTokenPhoneContext, Value(true)}})}})})}});
    app_->changeAttribute(3, ax::kAXValueAttribute, shorter);
    app_->changeAttribute(3, ax::kAXSelectedTextRangeAttribute, ax::AXValueCreate(ax::AXRange{7, 0}));
    manager_->handleNotification(1005, Value(kDelete));
    manager_->waitUntilIdle();
    EXPECT_EQ(lastTexts(), (std::vector<std::string>{"4"}));
}

// The word's own attributes tell a misspelling (by their value): said after the word, lower, and
// shown as such in braille.
TEST_F(SPTTypingEchoTest, AMisspelledWordIsSaidAsSuch) {
    struct Case {
        uint64_t field;
        std::vector<std::string> texts;
        std::vector<double> pitches;
        int32_t brailleType;
    };
    const Case cases[] = {
        {5, {"teh", "misspelled"}, {1.0, 0.85}, 2},
        {6, {"teh"}, {1.0}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        start(c.field, "teh", 1);
        edit(c.field, "teh ", 4, kSingle);
        EXPECT_EQ(lastTexts(), c.texts);
        EXPECT_EQ(lastPitches(), c.pitches);
        auto requests = SPTOutputRequest::previousRequests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.front()->brailleType(), c.brailleType);
    }
}

// Right after the adjust command the value change is its own: nothing echoed (nor remembered).
TEST_F(SPTTypingEchoTest, AValueChangeRightAfterAnAdjustmentIsLeftToIt) {
    start(1, "", 0);
    setCurrent(field(7));
    onThread([&] { T::lastAdjustValueTime(m()) = kestros::time::absoluteTime(); });
    edit(1, "h", 1, kSingle);
    EXPECT_TRUE(SPTOutputRequest::previousRequests().empty());
    onThread([&] { EXPECT_EQ(T::typingBuffer(m()), ""); });
    later(300);
    edit(1, "hi", 2, kSingle);
    EXPECT_EQ(lastTexts(), (std::vector<std::string>{"i"}));
}

// A value change with no field focused goes to the last field a value change came from, once; the
// focus merely passing through a field does not make it that field.
TEST_F(SPTTypingEchoTest, AValueChangeWithoutFocusFallsBackToTheLastEditedField) {
    // The secure field had the focus but no value change: nothing to fall back to.
    start(2, "", 0);
    onThread([&] { T::setFirstResponder(m(), nullptr); });
    edit(2, "s", 1, kSingle);
    EXPECT_EQ(soundsPlayed("SecureCharacter"), 0u);
    onThread([&] { EXPECT_EQ(T::previousFirstResponder(m()), nullptr); });

    // A value change in it while focused: the next change without focus still gives its sound, then
    // the fallback is forgotten.
    start(2, "s", 0);
    edit(2, "se", 2, kSingle);
    EXPECT_EQ(soundsPlayed("SecureCharacter"), 1u);
    onThread([&] { T::setFirstResponder(m(), nullptr); });
    clearOutput();
    edit(2, "sec", 3, kSingle);
    EXPECT_EQ(soundsPlayed("SecureCharacter"), 1u);
    onThread([&] { EXPECT_EQ(T::previousFirstResponder(m()), nullptr); });
    clearOutput();
    edit(2, "secr", 4, kSingle);
    EXPECT_EQ(soundsPlayed("SecureCharacter"), 0u);
    EXPECT_TRUE(SPTOutputRequest::previousRequests().empty());
}

// ---- the keyboard focus from the first-responder change ---------------------------------------------

class SPTTypingFirstResponderTest : public SPTTypingEchoTest {
protected:
    // Whether a request sent now is marked secure.
    bool sendsSecure() {
        auto request = SPTOutputRequest::createRequest();
        request->addString("probe");
        onThread([&] { A::send(m(), request); });
        return request->isSecure();
    }
    void firstResponderChanged() {
        manager_->handleNotification(1018, Value());
        manager_->waitUntilIdle();
    }
};

TEST_F(SPTTypingFirstResponderTest, TheApplicationsAnswerSetsAndClearsTheKeyboardFocus) {
    // The secure field gains the focus: requests are marked secure.
    responders_->setFirstResponder(2);
    firstResponderChanged();
    EXPECT_TRUE(sameElementAs(A::firstResponder(m()), 2));
    EXPECT_TRUE(sendsSecure());

    // It loses it (the application names none): once the application has settled and still
    // names none, requests are no longer secure.
    responders_->setFirstResponder(std::nullopt);
    firstResponderChanged();
    EXPECT_TRUE(sendsSecure());  // the retry has not asked again yet
    later(300);
    drain();
    manager_->waitUntilIdle();
    EXPECT_EQ(A::firstResponder(m()), nullptr);
    EXPECT_FALSE(sendsSecure());

    // A plain field gains it.
    responders_->setFirstResponder(1);
    firstResponderChanged();
    EXPECT_TRUE(sameElementAs(A::firstResponder(m()), 1));
    EXPECT_FALSE(sendsSecure());
    // Back to the secure one, then to the plain one: the marking follows at once.
    responders_->setFirstResponder(2);
    firstResponderChanged();
    EXPECT_TRUE(sendsSecure());
    responders_->setFirstResponder(1);
    firstResponderChanged();
    EXPECT_FALSE(sendsSecure());
}

// The change is asked again once the application settled: the retry refreshes the focus only.
TEST_F(SPTTypingFirstResponderTest, TheRetryRefreshesTheFocusFromTheSettledAnswer) {
    responders_->setFirstResponder(1);
    firstResponderChanged();
    EXPECT_TRUE(sameElementAs(A::firstResponder(m()), 1));
    double changed = 0;
    onThread([&] { changed = T::lastFirstResponderChangeTime(m()); });
    // The application moves its focus on without a notification of its own.
    responders_->setFirstResponder(2);
    later(100);
    later(300);
    drain();
    manager_->waitUntilIdle();
    EXPECT_TRUE(sameElementAs(A::firstResponder(m()), 2));
    EXPECT_TRUE(sendsSecure());
    onThread([&] { EXPECT_EQ(T::lastFirstResponderChangeTime(m()), changed); });
}

// Right after an unlock from outside, the change is handled again once things settled.
TEST_F(SPTTypingFirstResponderTest, AChangeRightAfterAnExternalUnlockIsHandledAgain) {
    responders_->setFirstResponder(1);
    onThread([&] { T::lastExternalUnlockTime(m()) = kestros::time::absoluteTime(); });
    firstResponderChanged();
    double first = 0;
    onThread([&] { first = T::lastFirstResponderChangeTime(m()); });
    later(300);
    drain();
    manager_->waitUntilIdle();
    onThread([&] { EXPECT_GT(T::lastFirstResponderChangeTime(m()), first); });

    // Later changes are handled once.
    later(1000);
    firstResponderChanged();
    onThread([&] { first = T::lastFirstResponderChangeTime(m()); });
    later(300);
    drain();
    manager_->waitUntilIdle();
    onThread([&] { EXPECT_EQ(T::lastFirstResponderChangeTime(m()), first); });
}

TEST_F(SPTTypingFirstResponderTest, TheNewFocusRefreshesTheBuffersAndStartsTheSelectionWindow) {
    app_->changeAttribute(1, ax::kAXValueAttribute, Value("draft"));
    app_->changeAttribute(1, ax::kAXSelectedTextRangeAttribute, ax::AXValueCreate(ax::AXRange{2, 0}));
    responders_->setFirstResponder(1);
    firstResponderChanged();
    onThread([&] {
        EXPECT_EQ(T::typingBuffer(m()), "draft");
        EXPECT_EQ(T::selectionBuffer(m()), (SPTRange{2, 0}));
        EXPECT_FALSE(T::didIgnoreLastFirstResponderChange(m()));
        EXPECT_GT(T::lastFirstResponderChangeTime(m()), kSPTTimeNever);
    });
}

// Without a field nothing of the last one is kept: the next field is read afresh.
TEST_F(SPTTypingFirstResponderTest, LosingTheFocusEmptiesTheBuffers) {
    app_->changeAttribute(1, ax::kAXValueAttribute, Value("draft"));
    app_->changeAttribute(1, ax::kAXSelectedTextRangeAttribute, ax::AXValueCreate(ax::AXRange{2, 0}));
    focus(1);
    onThread([&] { ASSERT_EQ(T::typingBuffer(m()), "draft"); });
    onThread([&] { T::setFirstResponder(m(), nullptr); });
    onThread([&] {
        EXPECT_EQ(T::typingBuffer(m()), "");
        EXPECT_EQ(T::selectionBuffer(m()), (SPTRange{0x7FFFFFFF, 0}));
    });
}

// A placeholder counts by its attribute's value, when the field gets the focus and when it changes.
TEST_F(SPTTypingFirstResponderTest, APlaceholderCountsByItsValue) {
    struct Case {
        const char* name;
        Value flag;
        std::string buffer;
    };
    const Case cases[] = {
        {"placeholder", Value(true), ""},
        {"placeholder attribute false", Value(false), "Search"},
        {"placeholder attribute zero", Value::integer(int64_t(0)), "Search"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Value shown = Value::dictionary(
            {{"string", Value("Search")},
             {"runs", Value::array({Value::dictionary({{"location", Value::integer(int64_t(0))},
                                                       {"length", Value::integer(int64_t(6))},
                                                       {"attributes", Value::dictionary({{kSPTTokenPlaceholder, c.flag}})}})})}});
        app_->changeAttribute(1, ax::kAXValueAttribute, shown);
        app_->changeAttribute(1, ax::kAXSelectedTextRangeAttribute, ax::AXValueCreate(ax::AXRange{0, 0}));
        focus(4);
        focus(1);
        onThread([&] { EXPECT_EQ(T::typingBuffer(m()), c.buffer) << "on focus"; });
        onThread([&] { T::typingBuffer(m()) = "S"; });
        later(300);
        manager_->handleNotification(1005, Value());
        manager_->waitUntilIdle();
        onThread([&] { EXPECT_EQ(T::typingBuffer(m()), c.buffer) << "on a value change"; });
    }
}

// ---- small notifications ----------------------------------------------------------------------------

TEST_F(SPTTypingEchoTest, AutocorrectionIsSpokenAndTheBufferRefreshed) {
    start(1, "teh", 0);
    app_->changeAttribute(1, ax::kAXValueAttribute, Value("the"));
    manager_->handleNotification(1010, Value("the"));
    manager_->waitUntilIdle();
    EXPECT_TRUE(saidSomething("auto-corrected to the"));
    onThread([&] { EXPECT_EQ(T::typingBuffer(m()), "the"); });

    // Inspector mode says nothing.
    clearOutput();
    workspace_->setInspectorModeEnabled(true);
    manager_->handleNotification(1010, Value("them"));
    manager_->waitUntilIdle();
    EXPECT_FALSE(saidSomething("them"));
    workspace_->setInspectorModeEnabled(false);
}

TEST_F(SPTTypingEchoTest, KeyboardKeySelectionSpeaksTheKeyOrBumps) {
    manager_->handleNotification(1012, Value("q"));
    manager_->waitUntilIdle();
    EXPECT_EQ(lastTexts(), (std::vector<std::string>{"q", "selected"}));

    clearOutput();
    manager_->handleNotification(1012, Value());
    manager_->waitUntilIdle();
    EXPECT_EQ(soundsPlayed("WrapBoundary"), 1u);

    // Data of another kind is dropped.
    clearOutput();
    manager_->handleNotification(1012, Value::integer(int64_t(7)));
    manager_->waitUntilIdle();
    EXPECT_TRUE(SPTOutputRequest::previousRequests().empty());
    EXPECT_EQ(soundsPlayed("WrapBoundary"), 0u);
}

// With keys selected silently (typing mode 2) only a table-index key is still said; the
// attribute counts by its value.
TEST_F(SPTTypingEchoTest, KeySelectionInTypingModeTwoSpeaksOnlyTableIndexKeys) {
    struct Case {
        const char* name;
        Value data;
        bool said;
    };
    auto key = [](Value tableIndex) {
        return Value::dictionary(
            {{"string", Value("M")},
             {"runs", Value::array({Value::dictionary({{"location", Value::integer(int64_t(0))},
                                                       {"length", Value::integer(int64_t(1))},
                                                       {"attributes", Value::dictionary({{"AXTokenTableIndex", tableIndex}})}})})}});
    };
    const Case cases[] = {
        {"a table index", key(Value(true)), true},
        {"a table index attribute carrying false", key(Value(false)), false},
        {"a plain key", Value("M"), false},
    };
    workspace_->setTypingMode(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearOutput();
        manager_->handleNotification(1012, c.data);
        manager_->waitUntilIdle();
        if (c.said) EXPECT_EQ(lastTexts(), (std::vector<std::string>{"M", "selected"}));
        else EXPECT_TRUE(SPTOutputRequest::previousRequests().empty());
    }
    workspace_->setTypingMode(0);
}

TEST_F(SPTTypingEchoTest, AutocorrectionShownAndInvalidInputPlayTheirSounds) {
    manager_->handleNotification(1013, Value());
    manager_->handleNotification(1023, Value());
    manager_->waitUntilIdle();
    EXPECT_EQ(soundsPlayed("BubbleAppear"), 1u);
    EXPECT_EQ(soundsPlayed("WrapBoundary"), 1u);
}

}  // namespace
}  // namespace spokeltouch::typingtest
