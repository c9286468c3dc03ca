/*
 * Checks what an SPTElement says about itself: the words in an output request, the variants on
 * each action, and the text and ranges of a braille line. A test sets workspace, device or
 * settings state, serves elements from JSON through element() or application(), and describes them
 * by pid and id. describe() fills a fresh request, returns its non-empty strings in spoken order
 * and keeps the request in last_, so pitch, pause and marker variants can be read afterwards. Much
 * of the state is shared by the whole process, so SetUp establishes it and TearDown puts it back.
 */
#include "SpokelTouch/Elements/SPTElement.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Output/SPTAttributedString.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "SpokelTouch/Output/SPTOutputSpeechComponent.h"
#include "SpokelTouch/Output/tests/SPTOutputManagerTestSupport.h"
#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXFixtureApplication.h"
#include "kestros/accessibility/AXPreferences.h"
#include "kestros/accessibility/AXSettings.h"
#include "kestros/accessibility/AXUIElement.h"
#include "kestros/accessibility/SRThread.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/device/DeviceInfo.h"

using namespace spokeltouch;
namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

// The fixture JSON, the element references and the attachment tokens all carry this pid; a
// reference with another pid would not name an element of the fixture.
constexpr int32_t kPid = 7420;

// Elements of a fixture application served in this process, described with the screen reader's
// own strings and a workspace whose settings each test sets.
class SPTElementDescriptionTest : public spokeltouch::testing::OutputManagerTest {
protected:
    // Changing the environment is risky once other threads may read it, so the resource path is
    // set in this hook and not in SetUp.
    void beforeThreads() override { setEnvironment("KESTROS_BUNDLE_PATH", SPT_RESOURCES_DIR); }
    void SetUp() override {
        OutputManagerTest::SetUp();
        // The expected strings in the tests are English literals, so the language is fixed here
        // and does not depend on the machine.
        kestros::bundle::setPreferredLanguages({"en"});
        ax::AXPreferences::setAccessibilityEnabled(true);
        workspace_ = SPTWorkspace::create();
        // A fatal failure here skips the test body, so the tests use workspace_ without checking
        // it. TearDown still runs.
        ASSERT_NE(workspace_, nullptr);
        // The region tests work out their thirds and width fractions from this 300 by 600 size;
        // changing it changes their expected words.
        SPTSetScreenMetricsForTests(300, 600, 2);
    }
    void TearDown() override {
        // app_ is null when a test stopped before it served an application, for example after a
        // failure in SetUp.
        if (app_) app_->unregisterInProcess();
        app_.reset();
        settle();
        workspace_.reset();
        // Thread keys, settings, preferences, device answers, screen metrics and languages live
        // outside this object. Leaving one as it is would let this test's values reach the next
        // test in the same process.
        ax::SRThreadKeys::settleForTests();
        ax::AXSettings::resetForTests();
        ax::AXPreferences::resetForTests();
        kestros::device::clearAnswersForTests();
        SPTSetScreenMetricsForTests(0, 0, 0);
        kestros::bundle::setPreferredLanguages({});
        OutputManagerTest::TearDown();
    }

    // One element (id 1) of the given JSON fields; traits as a number.
    SPTElementPtr element(uint64_t traits, const std::string& fields) {
        // A second call replaces the application of the first under the same pid and id 1, so two
        // calls do not leave two elements served side by side. Tests that need several elements at
        // once pass them to application() together.
        application({entry(1, traits, fields)});
        return wrapper(1);
    }
    static std::string entry(int id, uint64_t traits, const std::string& fields) {
        // fields is pasted in as it stands, so it must be valid JSON members with no comma at
        // either end. For example, entry(1, 0, "") gives {"id": 1, "accessible": true, "traits":
        // 0}.
        return "{\"id\": " + std::to_string(id) + ", \"accessible\": true, \"traits\": " + std::to_string(traits) +
               (fields.empty() ? "" : ", " + fields) + "}";
    }
    // A fixture application of the given element entries, in place of the previous one.
    void application(const std::vector<std::string>& entries) {
        // Both applications answer for the same pid, so the old one is withdrawn before the new
        // one registers.
        if (app_) app_->unregisterInProcess();
        std::string list;
        // The comma goes in front of every entry but the first, because JSON allows none at the
        // end.
        for (const auto& e : entries) list += (list.empty() ? "" : ", ") + e;
        const std::string json = "{\"bundleIdentifier\": \"com.kestros.describe\", \"pid\": " + std::to_string(kPid) +
                                 ", \"elements\": [" + list + "]}";
        auto app = ax::AXFixtureApplication::fromJSON(json);
        // A fatal assertion leaves this helper and not the test that called it, so the test's own
        // expectations still run and fail too. The message carries the JSON because most mistakes
        // will be in the pasted fields.
        ASSERT_TRUE(app.ok()) << json;
        app_ = *app;
        // Registration comes last, after app_ holds the parsed application, so that replacement
        // and TearDown can withdraw it.
        app_->registerInProcess();
    }
    static SPTElementPtr wrapper(uint64_t id) {
        // The reference is made from pid and id alone, so one element may be wrapped more than
        // once, as the attachment tests do with id 1.
        return SPTElement::elementWithUIElement(ax::AXUIElement::create(ax::AXElementRef{kPid, id}));
    }
    static std::vector<std::string> strings(const SPTOutputRequest& request) {
        std::vector<std::string> out;
        // Actions with an empty string are left out, so the expected lists hold words alone. A
        // variant on such an action has to be looked for in outputActions().
        for (const auto& a : request.outputActions())
            if (!a->string().empty()) out.push_back(a->string());
        return out;
    }
    std::vector<std::string> describe(const SPTElementPtr& e, int32_t options) {
        // A fresh request for each call keeps the words of earlier descriptions out of the result.
        // Tests that need earlier text, header elements or a last seen value build their own
        // request.
        auto request = SPTOutputRequest::createRequest();
        e->addTextualInformationToRequest(*request, options);
        // Overwritten by each call, so checks of variants through last_ concern the latest
        // describe().
        last_ = request;
        return strings(*request);
    }

    std::shared_ptr<SPTWorkspace> workspace_;
    // Kept for as long as the application is registered; replacing it or TearDown withdraws it
    // first.
    ax::AXFixtureApplicationPtr app_;
    SPTOutputRequestPtr last_;
};

using Strings = std::vector<std::string>;

}  // namespace

TEST_F(SPTElementDescriptionTest, AButtonLabelLosesItsOwnButtonWord) {
    auto play = element(ax::kAXTraitButton, "\"label\": \"Play button\"");
    // The button trait adds its own word, so the label gives up its ending together with the space
    // before it. Otherwise "Play button button" would be heard.
    EXPECT_EQ(describe(play, 0), (Strings{"Play", "button"}));
    // The ending is compared case-sensitively.
    auto other = element(ax::kAXTraitButton, "\"label\": \"Play Button\"");
    EXPECT_EQ(describe(other, 0), (Strings{"Play Button", "button"}));
}

TEST_F(SPTElementDescriptionTest, ABackButtonLabelledWithTheBackButtonWordSaysItOnce) {
    auto back = element(ax::kAXTraitButton | ax::kAXTraitBackButton, "\"label\": \"Back button\"");
    // The label goes completely, leaving neither "Back" nor a second "button". One spoken word
    // covers both traits, although the label starts with a capital and the word does not.
    EXPECT_EQ(describe(back, 0), (Strings{"back button"}));
}

TEST_F(SPTElementDescriptionTest, AHintStandsInForAMissingLabelAndIsNotRepeated) {
    workspace_->setHintsEnabled(true);
    auto e = element(0, "\"hint\": \"Opens the map\"");
    // The option and the setting both allow a hint at the end, but the hint has already been
    // spoken in place of the label, so it must appear once.
    EXPECT_EQ(describe(e, SPTElement::kDescribeHint), (Strings{"Opens the map"}));
    // With a label the hint comes at the end after a pause.
    auto labelled = element(ax::kAXTraitButton, "\"label\": \"Map\", \"hint\": \"Opens the map\"");
    EXPECT_EQ(describe(labelled, SPTElement::kDescribeHint), (Strings{"Map", "button", "Opens the map"}));
    bool pause = false;
    // The test does not fix which action carries the pause, so it looks at all of them.
    for (const auto& a : last_->outputActions()) pause = pause || a->numberForVariant(SPTOutputVariantPauseDuration) == 0.8;
    EXPECT_TRUE(pause);
    // Hints off: no hint at the end.
    workspace_->setHintsEnabled(false);
    // The option is still passed here, so this shows that the workspace setting can hold the hint
    // back by itself.
    EXPECT_EQ(describe(labelled, SPTElement::kDescribeHint), (Strings{"Map", "button"}));
}

TEST_F(SPTElementDescriptionTest, AWebSliderSpeaksItsPercentage) {
    const uint64_t web = ax::kAXTraitAdjustable | ax::kAXTraitWebContent;
    auto slider = element(web, "\"value\": \"40\", \"attributes\": {\"5005\": 0, \"5006\": 100}");
    // Attribute 5005 is the lower bound and 5006 the upper: (40 - 0) / (100 - 0) is 40%. The
    // number equals the value's own, so "40%" takes the place of "40" and the two are not both
    // said.
    EXPECT_EQ(describe(slider, 0), (Strings{"40%", "adjustable"}));
    // The web content mark belongs on every action, including those whose string is empty and so
    // missing from the word list.
    for (const auto& a : last_->outputActions()) EXPECT_TRUE(a->boolForVariant(SPTOutputVariantWebContent));
    auto fraction = element(web, "\"value\": \"0.4\", \"attributes\": {\"5005\": 0, \"5006\": 1}");
    // With bounds 0 and 1 the percentage differs from the number in the value, 0.4 against 40, so
    // both are said in one string.
    EXPECT_EQ(describe(fraction, 0), (Strings{"0.4, 40%", "adjustable"}));
}

TEST_F(SPTElementDescriptionTest, AWebSliderWithEqualBoundsKeepsItsValue) {
    auto slider = element(ax::kAXTraitAdjustable | ax::kAXTraitWebContent,
                          "\"value\": \"5\", \"attributes\": {\"5005\": 5, \"5006\": 5}");
    // Equal bounds leave a span of 5 - 5 = 0 to divide by, so no percentage is worked out and the
    // value is spoken as it came.
    EXPECT_EQ(describe(slider, 0), (Strings{"5", "adjustable"}));
}

TEST_F(SPTElementDescriptionTest, AHeaderSaysItsLevel) {
    // A header's value holds its level. kDescribeNoValue keeps the "2" from also being spoken as a
    // value of its own.
    EXPECT_EQ(describe(element(ax::kAXTraitHeader, "\"label\": \"News\", \"value\": \"2\""), SPTElement::kDescribeNoValue),
              (Strings{"News", "heading level 2"}));
    // Zero does not count as a level, so the plain word is used, the same as for a header with no
    // value at all.
    EXPECT_EQ(describe(element(ax::kAXTraitHeader, "\"label\": \"News\", \"value\": \"0\""), SPTElement::kDescribeNoValue),
              (Strings{"News", "heading"}));
    EXPECT_EQ(describe(element(ax::kAXTraitHeader, "\"label\": \"News\""), 0), (Strings{"News", "heading"}));
}

TEST_F(SPTElementDescriptionTest, ATextFieldBeingEditedSaysWhereTheCursorIs) {
    const uint64_t editing = ax::kAXTraitTextEntry | ax::kAXTraitIsEditing;
    // Attribute 2005 is the selected range in the text; a length of 0 makes it a cursor, here
    // before the first character.
    auto atStart = element(editing, "\"label\": \"Name\", \"value\": \"Kim\", \"attributes\": {\"2005\": "
                                    "{\"AXValueType\": 4, \"location\": 0, \"length\": 0}}");
    const auto words = describe(atStart, 0);
    // Guards the call to back(), which is undefined on an empty vector.
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.back(), "insertion point at start");
    auto selection = element(editing, "\"label\": \"Name\", \"value\": \"Kim\", \"attributes\": {\"2005\": "
                                      "{\"AXValueType\": 4, \"location\": 0, \"length\": 2}}");
    // A length of 2 is a selection and not a cursor. The phrase could turn up anywhere in the
    // list, so each word is searched.
    for (const auto& w : describe(selection, 0)) EXPECT_EQ(w.find("insertion point"), std::string::npos) << w;
}

TEST_F(SPTElementDescriptionTest, AWebTextFieldsShapeChoosesItsWord) {
    const uint64_t web = ax::kAXTraitTextEntry | ax::kAXTraitWebContent;
    // Frames are x, y, width, height, and on this portrait screen the shape is height over width.
    // 200 / 100 = 2 gives the large area, 100 / 200 = 0.5 the plain area and 30 / 200 = 0.15 the
    // field, so the limits between the words lie somewhere between those ratios.
    EXPECT_EQ(describe(element(web, "\"frame\": [0, 0, 100, 200]"), 0), (Strings{"large text area"}));
    EXPECT_EQ(describe(element(web, "\"frame\": [0, 0, 200, 100]"), 0), (Strings{"text area"}));
    EXPECT_EQ(describe(element(web, "\"frame\": [0, 0, 200, 30]"), 0), (Strings{"text field"}));
    // A frame without width (the divisor in portrait) has no shape: the plain word, never a
    // division by zero.
    EXPECT_EQ(describe(element(web, "\"frame\": [0, 0, 0, 30]"), 0), (Strings{"text field"}));
}

TEST_F(SPTElementDescriptionTest, LabelOnlyAtTypingPitch) {
    auto e = element(ax::kAXTraitButton, "\"label\": \"Send\", \"value\": \"ready\"");
    // The value "ready" and the button word are both left out by this option.
    EXPECT_EQ(describe(e, SPTElement::kDescribeLabelOnly), (Strings{"Send"}));
    // With the setting off the variant must be missing, not merely hold a normal pitch.
    EXPECT_FALSE(last_->lastAction()->hasVariant(SPTOutputVariantPitch));
    workspace_->setTypingPitchChangeEnabled(true);
    // The words stay the same with the setting on; the pitch on the action is what changes.
    EXPECT_EQ(describe(e, SPTElement::kDescribeLabelOnly), (Strings{"Send"}));
    EXPECT_EQ(last_->lastAction()->numberForVariant(SPTOutputVariantPitch), 0.85);
}

TEST_F(SPTElementDescriptionTest, TheSelectedWordComesFirst) {
    auto tab = element(ax::kAXTraitButton | ax::kAXTraitSelected | ax::kAXTraitTabButton, "\"label\": \"Home\"");
    // The tab trait's word replaces the button word although both traits are set, and "selected"
    // moves ahead of the label instead of joining the other trait words after it.
    EXPECT_EQ(describe(tab, 0), (Strings{"selected", "Home", "tab"}));
}

TEST_F(SPTElementDescriptionTest, InspectorModeHasNoTraitWords) {
    auto e = element(ax::kAXTraitButton | ax::kAXTraitSelected, "\"label\": \"OK\"");
    // Shows that the traits do have words before the mode is switched on; otherwise the missing
    // value below would prove nothing about the mode.
    ASSERT_TRUE(e->arrayOfTraitsAsStrings().has_value());
    workspace_->setInspectorModeEnabled(true);
    // The result is an absent optional, which differs from an empty list of words.
    EXPECT_FALSE(e->arrayOfTraitsAsStrings().has_value());
    // Both "selected" and "button" disappear while the label stays.
    EXPECT_EQ(describe(e, 0), (Strings{"OK"}));
}

TEST_F(SPTElementDescriptionTest, TraitOrderRecordsTheTraitOfEachWord) {
    auto e = element(ax::kAXTraitButton | ax::kAXTraitNotEnabled | ax::kAXTraitImage, "\"label\": \"Logo\"");
    std::vector<uint64_t> order;
    // The order vector runs parallel to the words: the trait at an index is the one that produced
    // the word at that index.
    auto words = e->arrayOfTraitsAsStringsWithTraitOrder(&order);
    ASSERT_TRUE(words);
    // The words follow the describer's own order, not the order in which the traits are written
    // above: "dimmed" comes before "button".
    EXPECT_EQ(*words, (Strings{"dimmed", "button", "image"}));
    EXPECT_EQ(order, (std::vector<uint64_t>{ax::kAXTraitNotEnabled, ax::kAXTraitButton, ax::kAXTraitImage}));
    // Option 0x4 leaves out what is recorded under the button trait.
    // An image without value text holds its place with a no-break space that names the element.
    EXPECT_EQ(describe(e, SPTElement::kDescribeNoButtonTraitWords), (Strings{"Logo", "\xC2\xA0", "dimmed", "image"}));
    const auto actions = last_->outputActions();
    // The next checks index the second action, so a shorter list has to stop the test here.
    ASSERT_GE(actions.size(), 2u);
    // Action 1 is the no-break space after the label. It has no words of its own, so the element
    // travels in a variant.
    EXPECT_TRUE(actions[1]->hasVariant(SPTOutputVariantValueElement));
    EXPECT_TRUE(actions[1]->boolForVariant(SPTOutputVariantElementValue));
}

TEST_F(SPTElementDescriptionTest, TheBrailleLineOfAButton) {
    auto ok = element(ax::kAXTraitButton, "\"label\": \"OK\"");
    SPTAttributedString line;
    SPTRange lineRange, descriptionRange;
    ok->addTextualInformationToBrailleLine(line, 0, Value(), false, &lineRange, &descriptionRange);
    EXPECT_EQ(line.string(), "OK button");
    // "OK", a space and "button" make 2 + 1 + 6 = 9 characters, and the line holds the whole
    // description, so both ranges cover all of it.
    EXPECT_EQ(descriptionRange, (SPTRange{0, 9}));
    EXPECT_EQ(lineRange, (SPTRange{0, 9}));
}

TEST_F(SPTElementDescriptionTest, RegionRowsOnAPhoneAndNoTextOnAThird) {
    // The row comes from the centre of the frame, not its top edge. Heights of 100 at y 0, 250 and
    // 500 have centres at 50, 300 and 550, which fall in the three rows. The comma and space at
    // the end separate the row from a width word, which the phone does not add.
    kestros::device::setAnswerForTests("DeviceClassNumber", Value(int64_t{1}));
    // Screen 300 x 600: thirds at 200 and 400.
    EXPECT_EQ(element(0, "\"label\": \"a\", \"frame\": [0, 0, 100, 100]")->regionDescription(), "top, ");
    EXPECT_EQ(element(0, "\"label\": \"a\", \"frame\": [0, 250, 100, 100]")->regionDescription(), "middle, ");
    EXPECT_EQ(element(0, "\"label\": \"a\", \"frame\": [0, 500, 100, 100]")->regionDescription(), "bottom, ");
    // The centre is at 150 + 50 = 200, exactly on the first third, so it belongs to neither row
    // and the text is empty.
    EXPECT_EQ(element(0, "\"label\": \"a\", \"frame\": [0, 150, 100, 100]")->regionDescription(), "");
    // The region option adds it after a pause.
    EXPECT_EQ(describe(element(0, "\"label\": \"a\", \"frame\": [0, 0, 100, 100]"), SPTElement::kDescribeRegion),
              (Strings{"a", "top, "}));
    // The wrist device has no region words.
    kestros::device::setAnswerForTests("DeviceClassNumber", Value(int64_t{6}));
    // The same frame gave "top, " on the phone, so the device class alone makes the difference.
    EXPECT_EQ(element(0, "\"label\": \"a\", \"frame\": [0, 0, 100, 100]")->regionDescription(), "");
}

TEST_F(SPTElementDescriptionTest, RegionCellsAndWidthOnATablet) {
    kestros::device::setAnswerForTests("DeviceClassNumber", Value(int64_t{3}));
    // A tablet names columns too, with thirds of the width at 100 and 200. The centre (10, 10) is
    // top left, and a width of 20 / 300, about 0.07, is tiny.
    EXPECT_EQ(element(0, "\"label\": \"a\", \"frame\": [0, 0, 20, 20]")->regionDescription(), "top left, tiny");
    // The centre (240, 510) lies past 200 across and 400 down, and 80 / 300 is about 0.27. In the
    // next case the centre (150, 260) is in the middle both ways, so the cell is the single word
    // "middle". In the last, the centre (200, 200) sits on a third in both directions.
    EXPECT_EQ(element(0, "\"label\": \"a\", \"frame\": [200, 500, 80, 20]")->regionDescription(),
              "bottom right, quarter width");
    // Exactly a fifth of the width is a quarter width, not full width.
    EXPECT_EQ(element(0, "\"label\": \"a\", \"frame\": [120, 250, 60, 20]")->regionDescription(),
              "middle, quarter width");
    // On a third: no cell text, only the width.
    EXPECT_EQ(element(0, "\"label\": \"a\", \"frame\": [50, 150, 300, 100]")->regionDescription(), "full width");
}

TEST_F(SPTElementDescriptionTest, ContextDescriptorsSpeakOnlyWhatChanged) {
    workspace_->setTypingPitchChangeEnabled(true);
    auto cell = element(ax::kAXTraitStaticText,
                        "\"label\": \"Ann\", \"attributes\": {\"2125\": ["
                        "{\"category\": \"column\", \"value\": \"Name\", \"isDefault\": false},"
                        "{\"category\": \"row\", \"value\": \"Row 1\", \"isDefault\": true},"
                        "{\"category\": \"group\", \"value\": \"Staff\", \"isDefault\": false}]}");
    auto request = SPTOutputRequest::createRequest();
    // Keyed by category, with the value last spoken for it. A category that is missing here, such
    // as "column", counts as not seen yet.
    const Value lastSeen = Value::dictionary({{"group", Value("Staff")}});
    cell->addTextualInformationToRequest(*request, SPTElement::kDescribeContextDescriptors, lastSeen);
    // "Name" changed; "Row 1" is the default with nothing seen; "Staff" was seen already.
    EXPECT_EQ(strings(*request), (Strings{"Name", "Ann"}));
    // The descriptor comes before the label, so the front action is "Name", and it is spoken at
    // the typing pitch.
    EXPECT_EQ(request->outputActions().front()->numberForVariant(SPTOutputVariantPitch), 0.85);
    // Without the option no descriptor is spoken.
    EXPECT_EQ(describe(cell, 0), (Strings{"Ann"}));
}

TEST_F(SPTElementDescriptionTest, WhileEditingTheTraitWordsComeBeforeTheValue) {
    auto field = element(ax::kAXTraitTextEntry | ax::kAXTraitIsEditing,
                         "\"label\": \"Name\", \"value\": \"Kim\", \"attributes\": {\"2005\": "
                         "{\"AXValueType\": 4, \"location\": 3, \"length\": 0}}");
    // Location 3 in a value of three characters is past the last one, hence "at end". Compared
    // with the idle field below, the trait words move ahead of the value and "is editing" joins
    // them.
    EXPECT_EQ(describe(field, 0), (Strings{"Name", "text field", "is editing", "Kim", "insertion point at end"}));
    auto idle = element(ax::kAXTraitTextEntry, "\"label\": \"Name\", \"value\": \"Kim\"");
    EXPECT_EQ(describe(idle, 0), (Strings{"Name", "Kim", "text field"}));
    // The end of the value is marked.
    bool marked = false;
    // last_ now holds the request of the idle field, so the mark is looked for there and not in
    // the edited field's description.
    for (const auto& a : last_->outputActions()) marked = marked || a->boolForVariant(SPTOutputVariantElementValue);
    EXPECT_TRUE(marked);
}

TEST_F(SPTElementDescriptionTest, TheCursorInsideTheTextSaysItsNeighbours) {
    auto field = element(ax::kAXTraitTextEntry | ax::kAXTraitIsEditing,
                         "\"value\": \"Kim\", \"attributes\": {\"2005\": {\"AXValueType\": 4, \"location\": 1, \"length\": 0}}");
    const auto words = describe(field, 0);
    ASSERT_FALSE(words.empty());
    // Location 1 lies between index 0, "K", and index 1, "i". The ordinal names the character
    // after the cursor, counted from one.
    EXPECT_EQ(words.back(), "insertion point between K and i, second character");
}

TEST_F(SPTElementDescriptionTest, ValueFromTheCursorOnwards) {
    auto field = element(ax::kAXTraitTextEntry | ax::kAXTraitIsEditing,
                         "\"label\": \"Note\", \"value\": \"hello world\", \"attributes\": {\"2005\": "
                         "{\"AXValueType\": 4, \"location\": 6, \"length\": 0}}");
    auto request = SPTOutputRequest::createRequest();
    field->addTextualInformationToRequest(
        *request, SPTElement::kDescribeValueFromCursor | SPTElement::kDescribeValueFromCursorToo | SPTElement::kDescribeNoLabel);
    const auto words = strings(*request);
    // The element is being edited, so its two trait words come first, and with the label left out
    // the value text is the third string. This check protects that index.
    ASSERT_GE(words.size(), 3u);
    // Location 6 in "hello world" is the "w", so "hello " is not read.
    EXPECT_EQ(words[2], "world");
    bool echo = false;
    // The text and the echo mark must be on the same action; a mark on some other action would not
    // do.
    for (const auto& a : request->outputActions()) echo = echo || (a->string() == "world" && a->boolForVariant(SPTOutputVariantTextEcho));
    EXPECT_TRUE(echo);
}

TEST_F(SPTElementDescriptionTest, PositionStatesAndRequiredWords) {
    auto tab = element(ax::kAXTraitButton | ax::kAXTraitTabButton,
                       "\"label\": \"Mail\", \"attributes\": {\"2027\": {\"AXValueType\": 4, \"location\": 1, \"length\": 4}, "
                       "\"2029\": true}");
    // The position is a range with a location counted from zero and the total as its length:
    // location 1 of 4 is spoken as "2 of 4".
    EXPECT_EQ(describe(tab, 0), (Strings{"Mail", "tab", "2 of 4", "required"}));
    auto toggle = element(ax::kAXTraitButton | ax::kAXTraitToggle | ax::kAXTraitWebContent,
                          "\"label\": \"Bold\", \"attributes\": {\"2110\": true, \"2111\": true}");
    EXPECT_EQ(describe(toggle, 0), (Strings{"Bold", "toggle button", "pressed"}));
    auto menu = element(ax::kAXTraitWebContent | ax::kAXTraitPopUpButton,
                        "\"label\": \"Size\", \"attributes\": {\"2114\": 2, \"2077\": \"menu\"}");
    EXPECT_EQ(describe(menu, 0), (Strings{"Size", "pop-up button", "collapsed", "menu"}));
    // The frame gives 30 / 200, the shape of a one-line field, so the shape word stays "text
    // field" beside the spelling word.
    auto field = element(ax::kAXTraitWebContent | ax::kAXTraitTextEntry,
                         "\"label\": \"Mail\", \"frame\": [0, 0, 200, 30], \"attributes\": {\"2045\": \"spelling\"}");
    EXPECT_EQ(describe(field, 0), (Strings{"Mail", "text field", "misspelled"}));
}

TEST_F(SPTElementDescriptionTest, TheFirstItemOfAListSaysSo) {
    auto item = element(ax::kAXTraitWebContent | ax::kAXTraitContainedByList, "\"label\": \"Milk\", \"attributes\": {\"92509\": true}");
    // The word needs both the list trait and the attribute; the last case has the trait alone and
    // says just its label.
    EXPECT_EQ(describe(item, 0), (Strings{"Milk", "list start"}));
    EXPECT_TRUE(item->isFirstItemInList());
    auto last = element(ax::kAXTraitWebContent | ax::kAXTraitContainedByList, "\"label\": \"Eggs\", \"attributes\": {\"92510\": true}");
    EXPECT_EQ(describe(last, 0), (Strings{"Eggs", "list end"}));
    // Being last in the list must not be taken for being first.
    EXPECT_FALSE(last->isFirstItemInList());
    auto middle = element(ax::kAXTraitWebContent | ax::kAXTraitContainedByList, "\"label\": \"Tea\"");
    EXPECT_EQ(describe(middle, 0), (Strings{"Tea"}));
}

TEST_F(SPTElementDescriptionTest, TheScrollStatusAndTheWebsiteLanguage) {
    workspace_->setTypingPitchChangeEnabled(true);
    auto list = element(0, "\"label\": \"Inbox\", \"attributes\": {\"2009\": \"Page 2 of 3\"}");
    EXPECT_EQ(describe(list, SPTElement::kDescribeScrollStatus), (Strings{"Inbox", "Page 2 of 3"}));
    // The status is the last action, and it is the one that gets the typing pitch.
    EXPECT_EQ(last_->lastAction()->numberForVariant(SPTOutputVariantPitch), 0.85);
    EXPECT_EQ(describe(list, 0), (Strings{"Inbox"}));

    auto web = element(ax::kAXTraitWebContent | ax::kAXTraitStaticText,
                       "\"label\": \"Bonjour\", \"language\": \"en\", \"attributes\": {\"2105\": \"https://News.example.org/a?b\"}");
    // Without overrides the language the element itself reports is used.
    EXPECT_EQ(web->descriptionLanguage(), std::optional<std::string>("en"));
    // Overrides are keyed by scheme and host.
    workspace_->setWebsiteLanguageMappingOverrides(Value::dictionary({{"https://news.example.org", Value("fr-FR")}}));
    // The element's address has a capital in its host, a path and a query, yet it matches the
    // lower-case key. The override also wins over the element's own "en".
    EXPECT_EQ(web->descriptionLanguage(), std::optional<std::string>("fr-FR"));
}

TEST_F(SPTElementDescriptionTest, HeaderElementsOfTheRequestComeFirst) {
    workspace_->setTypingPitchChangeEnabled(true);
    // The header side: an element in a table speaks its column headers.
    application({entry(1, ax::kAXTraitStaticText | ax::kAXTraitContainedByTable, "\"label\": \"42\""),
                 entry(2, ax::kAXTraitHeader, "\"label\": \" Price \"")});
    auto cell = wrapper(1);
    auto header = wrapper(2);
    auto request = SPTOutputRequest::createRequest();
    // The list names the cell itself as well as its header. The cell must not be spoken as its own
    // header, so "42" is expected once. std::any gives a value back only as its exact type, so
    // SPTElementPtr is what goes in.
    request->setElementHeadersForOutput({std::any(header), std::any(cell)});
    cell->addTextualInformationToRequest(*request, 0);
    // The spaces around the header's label are trimmed off.
    EXPECT_EQ(strings(*request), (Strings{"Price", "42"}));
    EXPECT_EQ(request->outputActions().front()->numberForVariant(SPTOutputVariantPitch), 0.85);
}

TEST_F(SPTElementDescriptionTest, TheCustomActionsHintAfterTheHint) {
    workspace_->setHintsEnabled(true);
    auto e = element(ax::kAXTraitButton,
                     "\"label\": \"Mail\", \"hint\": \"Opens\", \"attributes\": {\"2036\": [{\"CustomActionName\": \"Delete\"}]}");
    // Makes sure the action in the JSON reached the element, so that a missing hint below cannot
    // be due to the fixture.
    ASSERT_FALSE(e->customRotorActions().empty());
    EXPECT_EQ(describe(e, SPTElement::kDescribeHint | SPTElement::kDescribeCustomActionsHint),
              (Strings{"Mail", "button", "Opens", "Actions available"}));
}

TEST_F(SPTElementDescriptionTest, TheBrailleLineOfAnEditedFieldIsTheLineAtThePosition) {
    auto field = element(ax::kAXTraitTextEntry | ax::kAXTraitIsEditing, "\"value\": \"one\\ntwo\"");
    SPTAttributedString line;
    SPTRange lineRange, descriptionRange;
    // In "one\ntwo" the break is index 3, so position 5 falls in the second line, which starts at
    // 4 and has 3 characters. lineRange counts within the value, while descriptionRange covers all
    // 7 characters although the braille text holds one line.
    field->addTextualInformationToBrailleLine(line, 5, Value(), false, &lineRange, &descriptionRange);
    EXPECT_EQ(line.string(), "two ");
    EXPECT_EQ(lineRange, (SPTRange{4, 3}));
    EXPECT_EQ(descriptionRange, (SPTRange{0, 7}));
    // The first line loses its line break; a position past the end is the last line.
    SPTAttributedString first;
    // lineRange still holds {4, 3} from the call before and comes back as {0, 3}: for an edited
    // field the position chooses the line, not the range passed in. Either range pointer may be
    // null.
    field->addTextualInformationToBrailleLine(first, 1, Value(), false, &lineRange, nullptr);
    EXPECT_EQ(first.string(), "one ");
    EXPECT_EQ(lineRange, (SPTRange{0, 3}));
    SPTAttributedString past;
    field->addTextualInformationToBrailleLine(past, 99, Value(), false, nullptr, nullptr);
    EXPECT_EQ(past.string(), "two ");
}

TEST_F(SPTElementDescriptionTest, TheBrailleLineKeepsToTheCallersLineRange) {
    auto link = element(ax::kAXTraitLink, "\"label\": \"News\", \"value\": \"today\"");
    SPTAttributedString line;
    // Starts after "News " and asks for far more than there is. The full text "News today link"
    // has 15 characters, so 100 is cut to 15 - 5 = 10.
    SPTRange lineRange{5, 100};
    link->addTextualInformationToBrailleLine(line, 0, Value(), false, &lineRange, nullptr);
    EXPECT_EQ(line.string(), "today link");
    EXPECT_EQ(lineRange, (SPTRange{5, 10}));
    // Text in the one language of the system marks no language ranges.
    for (const auto& run : line.runs()) EXPECT_FALSE(run.attributes.count("Language"));
}

TEST_F(SPTElementDescriptionTest, AnAttachmentInAnOutputRequestIsDescribed) {
    application({entry(1, ax::kAXTraitImage, "\"label\": \"Chart\", \"value\": \"rising\"")});
    // The handler is set for the whole class and not for one request, so the test has to clear it
    // again at the end.
    SPTElement::installOutputAttachmentHandler();
    auto request = SPTOutputRequest::createRequest();
    const Value ref = ax::AXElementRef{kPid, 1}.toValue();
    // The string is the single object replacement character, U+FFFC, and the attribute on it holds
    // the element reference to describe in its place.
    request->addAttributedString(SPTAttributedString("\xEF\xBF\xBC", {{kSPTTokenAttachment, std::any(ref)}}));
    const auto words = strings(*request);
    // Looks for the label and the value alone, so the test does not depend on the order or on any
    // trait words around them.
    EXPECT_NE(std::find(words.begin(), words.end(), "Chart"), words.end());
    EXPECT_NE(std::find(words.begin(), words.end(), "rising"), words.end());
    SPTOutputRequest::setAttachmentHandler({});
}

namespace {

// An element's attributed value that is one attachment naming element id of the fixture.
std::string attachmentValue(int id) {
    // Returns JSON fields for entry(). The value and the attributed string are both the one
    // character U+FFFC, and the run of length 1 over it carries the pid and id of the element to
    // describe, so attachmentValue(2) makes an element whose value stands for element 2.
    return "\"value\": \"\\uFFFC\", \"attributes\": {\"92508\": {\"string\": \"\\uFFFC\", \"runs\": [{\"location\": 0, "
           "\"length\": 1, \"attributes\": {\"AXTokenAttachment\": {\"AXElementToken\": true, \"AXElementPid\": " +
           std::to_string(kPid) + ", \"AXElementID\": " + std::to_string(id) + "}}}]}}";
}

size_t count(const std::vector<std::string>& words, const std::string& word) {
    // std::count returns a signed number; the cast lets callers compare with 1u without mixing
    // signed and unsigned.
    return static_cast<size_t>(std::count(words.begin(), words.end(), word));
}

}  // namespace

TEST_F(SPTElementDescriptionTest, AnAttachmentNamingItsOwnElementIsNotDescribedAgain) {
    // Without the handler no attachment would be followed, and the counts of one below would hold
    // for the wrong reason.
    SPTElement::installOutputAttachmentHandler();
    // The element's value is an attachment naming the element itself.
    application({entry(1, ax::kAXTraitStaticText, "\"label\": \"Self\", " + attachmentValue(1))});
    // Describing element 1 reaches an attachment for element 1, which is already being described,
    // so it is passed over. Without that rule the description would not end.
    EXPECT_EQ(count(describe(wrapper(1), 0), "Self"), 1u);
    // Two elements naming each other: each is said once.
    application({entry(1, ax::kAXTraitStaticText, "\"label\": \"Ping\", " + attachmentValue(2)),
                 entry(2, ax::kAXTraitStaticText, "\"label\": \"Pong\", " + attachmentValue(1))});
    // Element 1 leads to 2, and 2 leads back to 1. The second visit to 1 is not next to the first,
    // so comparing an element with its direct parent would not be enough.
    const auto words = describe(wrapper(1), 0);
    EXPECT_EQ(count(words, "Ping"), 1u);
    EXPECT_EQ(count(words, "Pong"), 1u);
    SPTOutputRequest::setAttachmentHandler({});
}

TEST_F(SPTElementDescriptionTest, AttachmentsInsideAttachmentsStopTwoDeep) {
    SPTElement::installOutputAttachmentHandler();
    application({entry(1, ax::kAXTraitStaticText, "\"label\": \"One\", " + attachmentValue(2)),
                 entry(2, ax::kAXTraitStaticText, "\"label\": \"Two\", " + attachmentValue(3)),
                 entry(3, ax::kAXTraitStaticText, "\"label\": \"Three\", " + attachmentValue(4)),
                 entry(4, ax::kAXTraitStaticText, "\"label\": \"Four\"")});
    // "One" is the element described, "Two" is one attachment deep and "Three" two deep; "Four"
    // would be the third level and is left out. Starting from element 2 below, "Four" is two deep
    // and is spoken.
    const auto words = describe(wrapper(1), 0);
    EXPECT_EQ(count(words, "One"), 1u);
    EXPECT_EQ(count(words, "Two"), 1u);
    EXPECT_EQ(count(words, "Three"), 1u);
    EXPECT_EQ(count(words, "Four"), 0u);
    // The same element is described again by a later request: the bound is per description.
    EXPECT_EQ(count(describe(wrapper(2), 0), "Four"), 1u);
    SPTOutputRequest::setAttachmentHandler({});
}

TEST_F(SPTElementDescriptionTest, AnAttributedLabelSaysItsBlockquoteLevel) {
    const std::string quote =
        "\"attributes\": {\"2001\": {\"string\": \"Quote\", \"runs\": [{\"location\": 0, \"length\": 5, "
        "\"attributes\": {\"AXBlockquoteLevel\": 2}}]}}";
    // There is no plain label here; the text comes from the attributed label, whose single run
    // covers all 5 characters.
    auto e = element(ax::kAXTraitStaticText, quote);
    EXPECT_EQ(describe(e, SPTElement::kDescribeBlockquoteLevel), (Strings{"Quote", "blockquote level 2"}));
    EXPECT_EQ(describe(e, 0), (Strings{"Quote"}));
}

TEST_F(SPTElementDescriptionTest, AnAttributedLabelWithoutAttributesReadsAsPlainText) {
    // Runs without attributes: the plain label step (its button word dropped), no blockquote level.
    auto e = element(ax::kAXTraitButton,
                     "\"attributes\": {\"2001\": {\"string\": \"Play button\", \"runs\": [{\"location\": 0, \"length\": 11}]}}");
    // The option asks for a level, but no run carries one, so nothing is added.
    EXPECT_EQ(describe(e, SPTElement::kDescribeBlockquoteLevel), (Strings{"Play", "button"}));
}

TEST_F(SPTElementDescriptionTest, TheHintStandsInForTheLabelWithoutTheHintOption) {
    // No hint option and hints off: only the stand-in step speaks the hint, with no pause before.
    auto e = element(0, "\"hint\": \"Opens the map\"");
    EXPECT_EQ(describe(e, 0), (Strings{"Opens the map"}));
    for (const auto& a : last_->outputActions()) EXPECT_FALSE(a->hasVariant(SPTOutputVariantPauseDuration));
    // With a value the hint does not stand in.
    EXPECT_EQ(describe(element(0, "\"hint\": \"Opens the map\", \"value\": \"3\""), 0), (Strings{"3"}));
}

TEST_F(SPTElementDescriptionTest, TheSelectedWordOfAPickerComesAfterItsValue) {
    // The first option silences the label and the trait words, and the second lets the word
    // "selected" back in by itself.
    const int32_t selectedWord = SPTElement::kDescribeNoLabelNoTraits | SPTElement::kDescribeSelectedWord;
    auto picker = element(ax::kAXTraitPickerElement | ax::kAXTraitSelected, "\"label\": \"Month\", \"value\": \"March\"");
    EXPECT_EQ(describe(picker, selectedWord), (Strings{"March", "selected"}));
    auto button = element(ax::kAXTraitButton | ax::kAXTraitSelected, "\"label\": \"Bold\", \"value\": \"on\"");
    // Other elements say the word before the value. The label stays out in both cases.
    EXPECT_EQ(describe(button, selectedWord), (Strings{"selected", "on"}));
    // Without the selected-word option neither says it.
    EXPECT_EQ(describe(picker, SPTElement::kDescribeNoLabelNoTraits), (Strings{"March"}));
}

TEST_F(SPTElementDescriptionTest, AValueThatTurnsThePageIsMarked) {
    auto page = element(ax::kAXTraitStaticText | ax::kAXTraitCausesPageTurn, "\"value\": \"Chapter one\"");
    EXPECT_EQ(describe(page, 0), (Strings{"Chapter one"}));
    // lastAction() can be null, and the checks after this one dereference it.
    ASSERT_NE(last_->lastAction(), nullptr);
    EXPECT_TRUE(last_->lastAction()->boolForVariant(SPTOutputVariantLongContentValue));
    EXPECT_TRUE(last_->lastAction()->boolForVariant(SPTOutputVariantElementValue));
    // Called for the request it leaves in last_; the words are the same as above, and the missing
    // page turn trait is the difference under test.
    describe(element(ax::kAXTraitStaticText, "\"value\": \"Chapter one\""), 0);
    EXPECT_FALSE(last_->lastAction()->hasVariant(SPTOutputVariantLongContentValue));
}

TEST_F(SPTElementDescriptionTest, TheSelectedTextOfAnEditedFieldIsSaid) {
    auto field = element(ax::kAXTraitTextEntry | ax::kAXTraitIsEditing,
                         "\"label\": \"Name\", \"value\": \"Kim\", \"attributes\": {\"2005\": "
                         "{\"AXValueType\": 4, \"location\": 0, \"length\": 2}, \"92505\": \"Ki\"}");
    // The selected text is spoken after the whole value, in the place where a cursor would get its
    // insertion point phrase.
    EXPECT_EQ(describe(field, 0), (Strings{"Name", "text field", "is editing", "Kim", "Ki selected"}));
    // An empty selection says no selected text.
    auto caret = element(ax::kAXTraitTextEntry | ax::kAXTraitIsEditing,
                         "\"value\": \"Kim\", \"attributes\": {\"2005\": "
                         "{\"AXValueType\": 4, \"location\": 1, \"length\": 0}, \"92505\": \"Ki\"}");
    // The selected text attribute is still "Ki" here, so it is the range length of 0 that keeps
    // the phrase away.
    for (const auto& w : describe(caret, 0)) EXPECT_EQ(w.find("selected"), std::string::npos) << w;
}

TEST_F(SPTElementDescriptionTest, ATextAreaReadsOnFromTheLastSeenLineAndColumn) {
    // Passed in the same argument that carries the last seen descriptors in the context test; for
    // a text area it holds a line and a column instead.
    const Value lineAndColumn = Value::dictionary({{"line", Value(int64_t{1})}, {"column", Value(int64_t{0})}});
    struct Case {
        const char* range;  // what the element answers for the line and column
        std::string spoken;
    };
    // The value has 13 characters. The first range starts at 4 and ends at 7, so reading goes on
    // from index 4 to the end of the value, not just to the end of the range. The second ends at 8
    // + 5 = 13, which is the end of the value, so reading starts over from the beginning.
    const Case cases[] = {
        {"{\"AXValueType\": 4, \"location\": 4, \"length\": 3}", "two three"},
        // A range that reaches the end reads the whole value.
        {"{\"AXValueType\": 4, \"location\": 8, \"length\": 5}", "one two three"},
    };
    for (const auto& c : cases) {
        auto area = element(ax::kAXTraitTextArea,
                            std::string("\"value\": \"one two three\", \"attributes\": {\"92504\": ") + c.range + "}");
        auto request = SPTOutputRequest::createRequest();
        area->addTextualInformationToRequest(*request, SPTElement::kDescribeNoLabel, lineAndColumn, std::nullopt);
        const auto actions = request->outputActions();
        // Finds the action by its echo mark, because its place in the request is not part of what
        // is tested.
        auto it = std::find_if(actions.begin(), actions.end(), [](const auto& a) { return a->boolForVariant(SPTOutputVariantTextEcho); });
        ASSERT_NE(it, actions.end()) << c.range;
        EXPECT_EQ((*it)->string(), c.spoken) << c.range;
        // Nothing else of the value step follows.
        for (const auto& a : actions) EXPECT_FALSE(a->hasVariant(SPTOutputVariantElementValue)) << c.range;
    }
    // Without a last seen line the value is read whole, as usual.
    auto area = element(ax::kAXTraitTextArea, "\"value\": \"one two three\"");
    EXPECT_EQ(describe(area, SPTElement::kDescribeNoLabel), (Strings{"one two three"}));
}

TEST_F(SPTElementDescriptionTest, TheRegionFollowsTheOrientation) {
    // Screen 300 x 600 (portrait). Turned (3 and 4) the screen is 600 wide and 300 high.
    struct Case {
        int32_t orientation;
        // int64_t because it goes straight into a Value as the device class.
        int64_t deviceType;
        std::string region;
    };
    // The origin is turned first, then half of the 20 by 20 size is added: orientation 2 gives
    // (250, 580) + (10, 10) = (260, 590). In orientations 3 and 4 the thirds follow the turned
    // screen, at 200 and 400 across and 100 and 200 down, so (30, 260) is bottom left and (590,
    // 60) top right.
    const Case cases[] = {
        {1, 3, "top left, tiny"},      // centre (60, 30)
        {2, 3, "bottom right, tiny"},  // origin (300 - 50, 600 - 20): centre (260, 590)
        {3, 3, "bottom left, tiny"},   // origin (20, 300 - 50): centre (30, 260)
        {4, 3, "top right, tiny"},     // origin (600 - 20, 50): centre (590, 60)
        {3, 1, "bottom, "},            // rows of the turned screen: 260 > 200
        {4, 1, "top, "},
    };
    for (const auto& c : cases) {
        kestros::device::setAnswerForTests("DeviceClassNumber", Value(c.deviceType));
        // Set before the element is made and asked, since the region is worked out from the
        // orientation the workspace holds at that time.
        workspace_->setDeviceOrientation(c.orientation, false, false);
        EXPECT_EQ(element(0, "\"label\": \"a\", \"frame\": [50, 20, 20, 20]")->regionDescription(), c.region)
            << "orientation " << c.orientation << " type " << c.deviceType;
    }
}

TEST_F(SPTElementDescriptionTest, UnboundedWebSliderBoundsGiveNoFraction) {
    // 1e39 is past the float range of the bounds: an infinite maximum, never a fraction of it.
    for (const char* bounds : {"\"5005\": 0, \"5006\": 1e39", "\"5005\": -1e39, \"5006\": 100"}) {
        auto slider = element(ax::kAXTraitAdjustable | ax::kAXTraitWebContent,
                              std::string("\"value\": \"40\", \"attributes\": {") + bounds + "}");
        // Dividing by an infinite span would give 0 for the first pair, heard as "0%", and
        // infinity over infinity, which is not a number, for the second. Both must fall back to
        // the plain value.
        EXPECT_EQ(describe(slider, 0), (Strings{"40", "adjustable"})) << bounds;
    }
}

TEST_F(SPTElementDescriptionTest, ACallersBrailleLineRangeLosesAnyLineBreak) {
    // The value's own line breaks: each kind is taken off the end of the caller's line range.
    for (const char* brk : {"\\n", "\\r", "\\u2028", "\\u2029"}) {
        // The breaks are JSON escapes, so the parser makes the real characters. Each counts as one
        // in the range, although U+2028 and U+2029 take three bytes in UTF-8.
        auto e = element(ax::kAXTraitLink, std::string("\"label\": \"News\", \"value\": \"one") + brk + "two\"");
        SPTAttributedString line;
        // "News " takes up the first 5 characters, so the line starts at 5.
        SPTRange lineRange{5, 4};  // "one" and the break
        e->addTextualInformationToBrailleLine(line, 0, Value(), false, &lineRange, nullptr);
        EXPECT_EQ(line.string(), "one") << brk;
        // The range is shortened along with the text, from 4 to 3, so the caller's range still
        // matches what is on the line.
        EXPECT_EQ(lineRange, (SPTRange{5, 3})) << brk;
    }
}

TEST_F(SPTElementDescriptionTest, AnAttributedValueWithoutAttributesIsPunctuatedLikePlainText) {
    // The speech component's own text processing does the punctuation.
    auto realSpeech = SPTOutputSpeechComponent::create();
    // Takes the place of the fixture's own speech component, which is put back at the end of the
    // test.
    manager->setComponentForType(SPTOutputComponentSpeech, realSpeech);
    workspace_->setPunctuationLevel(3);
    auto plain = element(ax::kAXTraitStaticText, "\"value\": \"Rock & roll\"");
    // The punctuated text is taken from the plain element and not written out, so the test
    // compares the two paths without fixing the wording.
    const Strings expected = describe(plain, 0);
    ASSERT_EQ(expected.size(), 1u);
    // If the level changed nothing, the plain and attributed cases would agree whether or not
    // punctuation was applied.
    ASSERT_NE(expected.front(), "Rock & roll") << "the punctuation level should change this text";
    auto runs = element(ax::kAXTraitStaticText,
                        "\"value\": \"Rock & roll\", \"attributes\": {\"92508?\": {\"string\": \"Rock & roll\", "
                        "\"runs\": [{\"location\": 0, \"length\": 11}]}}");
    EXPECT_EQ(describe(runs, 0), expected);
    // Runs with attributes keep the application's text as it came.
    auto attributed = element(ax::kAXTraitStaticText,
                              "\"value\": \"Rock & roll\", \"attributes\": {\"92508?\": {\"string\": \"Rock & roll\", "
                              "\"runs\": [{\"location\": 0, \"length\": 11, \"attributes\": {\"AXLanguage\": \"en\"}}]}}");
    // The sole difference from the case before is an attribute on the run, and that is enough to
    // turn the punctuation off.
    EXPECT_EQ(describe(attributed, 0), (Strings{"Rock & roll"}));
    manager->setComponentForType(SPTOutputComponentSpeech, speech);
    // The component was taken out of the manager first, so no new work arrives from there while
    // its thread finishes what it has.
    realSpeech->componentThread()->waitUntilIdle();
}

TEST_F(SPTElementDescriptionTest, TheCustomActionsHintFollowsTheElementRotor) {
    workspace_->setHintsEnabled(true);
    // Within this test the name hides the output manager of the base fixture.
    auto manager = SPTElementManager::create();
    ASSERT_NE(manager, nullptr);
    workspace_->setElementManager(manager);
    auto e = element(ax::kAXTraitButton, "\"label\": \"Mail\", \"attributes\": {\"2036\": [{\"CustomActionName\": \"Delete\"}]}");
    // The two rotors are set to different types in both rows, so the hint shows which one is read:
    // the long text appears when the element manager holds 39, whatever the workspace holds.
    const struct {
        int32_t elementRotor;
        int32_t workspaceRotor;
        const char* hint;
    } cases[] = {
        {39, 1, "Swipe up or down to select a custom action, then double-tap to activate."},
        {1, 39, "Actions available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elementRotor);
        manager->setCurrentRotorType(c.elementRotor);
        manager->waitUntilIdle();
        settle();
        // Set after the element manager has finished its work, so the two still differ when the
        // element is described.
        workspace_->setRotorType(c.workspaceRotor);
        // Confirms that the change has arrived; otherwise a wrong hint could come from a rotor
        // that was not set yet.
        ASSERT_EQ(manager->currentRotorType(), c.elementRotor);
        EXPECT_EQ(describe(e, SPTElement::kDescribeCustomActionsHint), (Strings{"Mail", "button", c.hint}));
    }
    // The workspace lives on until TearDown, so it lets go of the manager before the test drops
    // its own reference.
    workspace_->setElementManager(nullptr);
    manager->waitUntilIdle();
    manager.reset();
    settle();
}

TEST_F(SPTElementDescriptionTest, TheTypingPitchGoesOnlyOnWhatItsStepSaid) {
    workspace_->setTypingPitchChangeEnabled(true);
    // Label only, but no label: the caller's earlier text keeps its pitch.
    application({entry(1, 0, "\"value\": \"ready\""), entry(2, ax::kAXTraitHeader, "\"label\": \"  \""),
                 entry(3, ax::kAXTraitStaticText | ax::kAXTraitContainedByTable, "\"label\": \"42\"")});
    auto request = SPTOutputRequest::createRequest();
    // The text that was in the request first is the last action when the label step finds nothing
    // to say. Marking the last action without checking would change the pitch of "Earlier".
    request->addString(std::string("Earlier"));
    wrapper(1)->addTextualInformationToRequest(*request, SPTElement::kDescribeLabelOnly);
    ASSERT_EQ(strings(*request), (Strings{"Earlier"}));
    EXPECT_FALSE(request->lastAction()->hasVariant(SPTOutputVariantPitch));
    // A header element without text says nothing and marks nothing.
    request = SPTOutputRequest::createRequest();
    request->addString(std::string("Earlier"));
    // The header's label is two spaces, which trimming leaves empty, so the header adds no action.
    request->setElementHeadersForOutput({std::any(wrapper(2))});
    wrapper(3)->addTextualInformationToRequest(*request, 0);
    ASSERT_EQ(strings(*request), (Strings{"Earlier", "42"}));
    // The front action is still "Earlier", the one a header step without words could have marked
    // by mistake.
    EXPECT_FALSE(request->outputActions().front()->hasVariant(SPTOutputVariantPitch));
}

TEST_F(SPTElementDescriptionTest, AOneCharacterKeyIsSpelled) {
    // A comma gets its name even with phonetics at 0, a letter gets its phonetic word at 2 but
    // stays itself at 0, and "ab" stays as it is at 2 because it has two characters.
    const struct {
        const char* label;
        int32_t phonetics;
        const char* spoken;
    } cases[] = {{",", 0, "comma"}, {"a", 2, "alpha"}, {"a", 0, "a"}, {"ab", 2, "ab"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + std::to_string(c.phonetics));
        // This is a shared object, not part of the fixture; TearDown resets it.
        ax::AXSettings::shared().setPhoneticsFeedback(c.phonetics);
        auto key = element(ax::kAXTraitKeyboardKey, std::string("\"label\": \"") + c.label + "\"");
        const Strings said = describe(key, 0);
        ASSERT_FALSE(said.empty());
        // Looks at the first string alone, so words for the key's trait may follow without
        // affecting the test.
        EXPECT_EQ(said.front(), c.spoken);
    }
}

TEST_F(SPTElementDescriptionTest, OptionsLeaveOutTheirPieces) {
    // Hints are on, so in the rows without a hint option the hint is missing because of the
    // options and not the setting.
    workspace_->setHintsEnabled(true);
    const uint64_t traits = ax::kAXTraitButton | ax::kAXTraitStatusBarElement;
    auto e = element(traits, "\"label\": \"Battery\", \"value\": \"80%\", \"hint\": \"Shows the charge\"");
    // The first row is the full description that the others are compared with: label, value and
    // trait words, but no hint, since that needs an option of its own.
    const struct {
        int32_t options;
        Strings said;
    } cases[] = {
        {0, {"Battery", "80%", "button", "status bar item"}},
        // 0x100: the hint alone.
        {SPTElement::kDescribeHintOnly, {"Shows the charge"}},
        // 0x4000: no trait words.
        {SPTElement::kDescribeNoTraits, {"Battery", "80%"}},
        // 0x2000: every trait word but the status bar item.
        {SPTElement::kDescribeNoStatusBarWord, {"Battery", "80%", "button"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(describe(e, c.options), c.said);
    }
}

TEST_F(SPTElementDescriptionTest, TheFirstAndLastOfATableOrLandmarkSaySoAtTypingPitch) {
    workspace_->setTypingPitchChangeEnabled(true);
    // The same two attributes mark the first and the last item in both kinds of container; the
    // trait decides whether the word says table or landmark.
    const struct {
        uint64_t traits;
        const char* attribute;
        const char* word;
    } cases[] = {
        {ax::kAXTraitContainedByTable, "92509", "table start"},
        {ax::kAXTraitContainedByTable, "92510", "table end"},
        {ax::kAXTraitContainedByLandmark, "92509", "landmark start"},
        {ax::kAXTraitContainedByLandmark, "92510", "landmark end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        auto e = element(ax::kAXTraitStaticText | c.traits,
                         std::string("\"label\": \"Total\", \"attributes\": {\"") + c.attribute + "\": true}");
        EXPECT_EQ(describe(e, 0), (Strings{"Total", c.word}));
        // The word is the last action, so this is the pitch of the word and not of the label.
        EXPECT_EQ(last_->lastAction()->numberForVariant(SPTOutputVariantPitch), 0.85);
    }
    auto middle = element(ax::kAXTraitStaticText | ax::kAXTraitContainedByTable, "\"label\": \"Total\"");
    // The container trait alone adds no word; one of the two attributes has to be there.
    EXPECT_EQ(describe(middle, 0), (Strings{"Total"}));
}

TEST_F(SPTElementDescriptionTest, AWebComboBoxSaysSo) {
    auto web = element(ax::kAXTraitWebContent | ax::kAXTraitTextEntry,
                       "\"label\": \"City\", \"frame\": [0, 0, 200, 30], \"attributes\": {\"2030\": true}");
    // The frame gives the one-line shape, 30 / 200, and the combo box word is added after "text
    // field" without replacing it.
    EXPECT_EQ(describe(web, 0), (Strings{"City", "text field", "combo box"}));
    // Outside web content the word is not said.
    auto native = element(ax::kAXTraitTextEntry, "\"label\": \"City\", \"attributes\": {\"2030\": true}");
    // The attribute is the same as in the web case, so the missing web content trait is what
    // leaves the word out.
    EXPECT_EQ(describe(native, 0), (Strings{"City", "text field"}));
}
