/*
 * Checks how text turns into output actions: splitting by language, clamping of pitch, labels of
 * list items and tokens that become variants. The tests either call the static splitter directly
 * or fill an SPTOutputRequest with a string or an attributed string and read back outputActions();
 * no request is sent here. What comes out depends on the workspace overrides, which outlive a
 * single test, so the fixture sets them before a test and clears them after it. A test that needs
 * other overrides has to set them before it adds its text, because the actions are built while the
 * text is added.
 */
#include <any>
#include <limits>

#include <gtest/gtest.h>

#include "SpokelTouch/Output/SPTAttributedString.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "SpokelTouch/Output/SPTOutputWorkspaceAccess.h"

namespace spokeltouch {
namespace {

class SPTOutputRequestLanguageTest : public ::testing::Test {
protected:
    void SetUp() override { pin(false); }
    void TearDown() override { output_detail::setWorkspaceOverridesForTests({}); }
    // Builds a fresh record on each call, so a field that is not named here has its default. Pitch
    // changes are off after SetUp; a test about pitch calls this again with true before it adds
    // text.
    void pin(bool pitchChanges) {
        output_detail::WorkspaceOverrides overrides;
        overrides.selectedLanguage = std::optional<std::string>();
        overrides.languageRotorCodes = std::vector<std::string>();
        overrides.typingPitchChangeEnabled = pitchChanges;
        output_detail::setWorkspaceOverridesForTests(overrides);
    }
};

using Segments = std::vector<SPTLanguageSegment>;

TEST_F(SPTOutputRequestLanguageTest, HebrewWordInEnglishTextIsItsOwnSegment) {
    // The blank after the Hebrew word stays with that word, so the pieces joined together give
    // back the input unchanged. A piece without a language is left to the dialect in use.
    auto segments = SPTOutputRequest::stringShouldSeparateDueToLanguage("Hello \u05E9\u05DC\u05D5\u05DD world", std::nullopt, std::nullopt);
    ASSERT_TRUE(segments.has_value());
    EXPECT_EQ(*segments, (Segments{{"Hello ", std::nullopt}, {"\u05E9\u05DC\u05D5\u05DD ", std::string("he-IL")}, {"world", std::nullopt}}));
}

TEST_F(SPTOutputRequestLanguageTest, TextTheDialectSpeaksNeedsNoSegments) {
    // Digits and punctuation start no segment of their own. An answer without a value means "speak
    // it whole", which is different from a list with one segment.
    EXPECT_FALSE(SPTOutputRequest::stringShouldSeparateDueToLanguage("Hello, world 42!", std::nullopt, std::nullopt).has_value());
    EXPECT_FALSE(SPTOutputRequest::stringShouldSeparateDueToLanguage("\u05E9\u05DC\u05D5\u05DD", std::string("he-IL"), std::nullopt).has_value());
}

TEST_F(SPTOutputRequestLanguageTest, LatinWordsInHebrewGoToEnglishExceptTheProductName) {
    const std::string shalom = "\u05E9\u05DC\u05D5\u05DD";
    // The same Hebrew text is used with two Latin words: "Spokel" is left in the Hebrew voice,
    // while "Zorvik" is handed to en-US.
    EXPECT_FALSE(SPTOutputRequest::stringShouldSeparateDueToLanguage(shalom + " Spokel", std::string("he-IL"), std::nullopt).has_value());
    auto segments = SPTOutputRequest::stringShouldSeparateDueToLanguage(shalom + " Zorvik", std::string("he-IL"), std::nullopt);
    ASSERT_TRUE(segments.has_value());
    EXPECT_EQ(*segments, (Segments{{shalom + " ", std::nullopt}, {"Zorvik", std::string("en-US")}}));
    // Here a right-to-left mark, not a blank, stands before the Latin word. The mark must stay out
    // of the English piece, which is why the last segment is compared exactly.
    auto afterMark = SPTOutputRequest::stringShouldSeparateDueToLanguage(shalom + "\u200FZorvik", std::string("he-IL"), std::nullopt);
    ASSERT_TRUE(afterMark.has_value());
    EXPECT_EQ(afterMark->back(), (SPTLanguageSegment{"Zorvik", std::string("en-US")}));
}

TEST_F(SPTOutputRequestLanguageTest, EnglishRotorItemNamesTheEnglishDialect) {
    output_detail::WorkspaceOverrides overrides;
    overrides.selectedLanguage = std::optional<std::string>();
    // The English item is second on purpose: the Latin word must pick en-GB by its language and
    // not take the first rotor item, nor the en-US that is used when the rotor is empty.
    overrides.languageRotorCodes = std::vector<std::string>{"fr-FR", "en-GB"};
    output_detail::setWorkspaceOverridesForTests(overrides);
    auto segments = SPTOutputRequest::stringShouldSeparateDueToLanguage("\u05E9\u05DC\u05D5\u05DD Zorvik", std::string("he-IL"), std::nullopt);
    ASSERT_TRUE(segments.has_value());
    EXPECT_EQ(segments->back().language, "en-GB");
}

TEST_F(SPTOutputRequestLanguageTest, AddStringWithoutLanguageMakesOneActionPerSegment) {
    auto request = SPTOutputRequest::createRequest();
    request->addString(std::string("Hello \u05E9\u05DC\u05D5\u05DD world"));
    auto actions = request->outputActions();
    ASSERT_EQ(actions.size(), 3u);
    // A variant that is not set reads as an empty string, so the English parts carry no language
    // while the middle one names he-IL.
    EXPECT_EQ(actions[0]->stringForVariant(SPTOutputVariantLanguage), "");
    EXPECT_EQ(actions[1]->stringForVariant(SPTOutputVariantLanguage), "he-IL");
    EXPECT_EQ(actions[2]->string(), "world");
}

TEST_F(SPTOutputRequestLanguageTest, PitchAttributeIsClampedToZeroThroughTwo) {
    // Without this the pitch attributes would be ignored, as PitchIsLeftAloneWithoutPitchChanges
    // shows.
    pin(true);
    SPTAttributedString text;
    text.append("high", {{kSPTSpeechAttributePitch, 3.5}});
    text.append("low", {{kSPTSpeechAttributePitch, -1.0}});
    text.append("middle", {{kSPTSpeechAttributePitch, 1.25}});
    auto request = SPTOutputRequest::createRequest();
    request->addAttributedString(text);
    auto actions = request->outputActions();
    ASSERT_EQ(actions.size(), 3u);
    // The runs differ in their pitch, so each becomes an action of its own: 3.5 comes down to 2.0,
    // -1.0 comes up to 0.0 and 1.25 is inside the range and stays.
    EXPECT_EQ(actions[0]->numberForVariant(SPTOutputVariantPitch), 2.0);
    EXPECT_EQ(actions[1]->numberForVariant(SPTOutputVariantPitch), 0.0);
    EXPECT_EQ(actions[2]->numberForVariant(SPTOutputVariantPitch), 1.25);
}

TEST_F(SPTOutputRequestLanguageTest, NonFinitePitchAttributeIsClampedToo) {
    pin(true);
    SPTAttributedString text;
    // NaN compares false with both bounds, so a clamp made of plain comparisons can let it
    // through; the expected result is the lower bound, 0.0. Infinities go to the bound on their
    // side.
    text.append("nan", {{kSPTSpeechAttributePitch, std::numeric_limits<double>::quiet_NaN()}});
    text.append("up", {{kSPTSpeechAttributePitch, std::numeric_limits<double>::infinity()}});
    text.append("down", {{kSPTSpeechAttributePitch, -std::numeric_limits<double>::infinity()}});
    // std::any gives a value back only as its exact type, so a pitch stored as float has to be
    // read separately from one stored as double.
    text.append("float", {{kSPTSpeechAttributePitch, std::numeric_limits<float>::quiet_NaN()}});
    auto request = SPTOutputRequest::createRequest();
    request->addAttributedString(text);
    auto actions = request->outputActions();
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_EQ(actions[0]->numberForVariant(SPTOutputVariantPitch), 0.0);
    EXPECT_EQ(actions[1]->numberForVariant(SPTOutputVariantPitch), 2.0);
    EXPECT_EQ(actions[2]->numberForVariant(SPTOutputVariantPitch), 0.0);
    EXPECT_EQ(actions[3]->numberForVariant(SPTOutputVariantPitch), 0.0);
}

TEST_F(SPTOutputRequestLanguageTest, PitchIsLeftAloneWithoutPitchChanges) {
    // Both sources of pitch are present, the explicit number and the high pitch token, so neither
    // may slip past the switched-off setting.
    SPTAttributedString text("high", {{kSPTSpeechAttributePitch, 1.8}, {kSPTTokenHighPitch, true}});
    auto request = SPTOutputRequest::createRequest();
    request->addAttributedString(text);
    EXPECT_FALSE(request->lastAction()->hasVariant(SPTOutputVariantPitch));
}

TEST_F(SPTOutputRequestLanguageTest, ListLabelIsSpokenForEachNewItemOnly) {
    SPTAttributedString text;
    // The label becomes an action of its own before the item's text when the identifier differs
    // from the one before. Identifiers 1, 1, 2 give "bullet" before "Apples" and "Plums", but not
    // before "Pears", which continues item 1.
    text.append("Apples", {{kSPTTokenListItemLabel, std::string("bullet")}, {kSPTTokenListItemIdentifier, int64_t{1}}});
    text.append("Pears", {{kSPTTokenListItemLabel, std::string("bullet")}, {kSPTTokenListItemIdentifier, int64_t{1}}});
    text.append("Plums", {{kSPTTokenListItemLabel, std::string("bullet")}, {kSPTTokenListItemIdentifier, int64_t{2}}});
    auto request = SPTOutputRequest::createRequest();
    request->addAttributedString(text);
    std::vector<std::string> strings;
    for (const auto& a : request->outputActions()) strings.push_back(a->string());
    EXPECT_EQ(strings, (std::vector<std::string>{"bullet", "Apples", "Pears", "bullet", "Plums"}));
}

// An application may hand any number as the identifier: one that is no whole number from 0 up is
// no identifier, as if the token were missing, so no new item starts with it.
TEST_F(SPTOutputRequestLanguageTest, ListItemIdentifierOutOfRangeIsNone) {
    SPTAttributedString text;
    const SPTAttributes bullet{{kSPTTokenListItemLabel, std::string("bullet")}};
    // Takes std::any so that the runs can carry double, float, int64_t and uint64_t identifiers.
    // The label is copied for each run, which leaves the identifier as the one difference between
    // them.
    auto with = [&](std::any identifier) {
        auto t = bullet;
        t[kSPTTokenListItemIdentifier] = std::move(identifier);
        return t;
    };
    text.append("negative", with(-1.0));
    text.append("nan", with(std::numeric_limits<double>::quiet_NaN()));
    text.append("huge", with(1e300));
    text.append("infinite", with(std::numeric_limits<double>::infinity()));
    text.append("below", with(int64_t{-5}));
    text.append("float", with(-std::numeric_limits<float>::infinity()));
    // A double with a whole value counts as an identifier, so the label is spoken here for the
    // first time.
    text.append("two", with(2.0));
    // The largest uint64_t is still a valid identifier and must not be mistaken for "none"; it
    // differs from 2, so the label is spoken again.
    text.append("largest", with(std::numeric_limits<uint64_t>::max()));
    auto request = SPTOutputRequest::createRequest();
    request->addAttributedString(text);
    std::vector<std::string> strings;
    for (const auto& a : request->outputActions()) strings.push_back(a->string());
    EXPECT_EQ(strings, (std::vector<std::string>{"negative", "nan", "huge", "infinite", "below", "float", "bullet", "two",
                                                 "bullet", "largest"}));
}

TEST_F(SPTOutputRequestLanguageTest, TokensSetTheirVariants) {
    SPTAttributedString text;
    text.append("Bonjour ", {{kSPTTokenLanguage, std::string("fr-FR")}, {kSPTTokenNumber, true}, {kSPTTokenClockTime, true}});
    // Ranges count from the start of the whole text. "Bonjour " takes 0 to 7, the blank of this
    // run is 8, and "x1y" takes 9 to 11.
    text.append(" x1y ", {{kSPTTokenLiteralTextRanges, SPTOutputIndexSet{{9, 1}, {11, 4}}}, {kSPTTokenSpeakNoPunctuation, true}});
    text.append("fin", {{kSPTTokenAssistantString, true}, {kSPTSpeechAttributePunctuation, true}});
    auto request = SPTOutputRequest::createRequest();
    request->addAttributedString(text);
    auto actions = request->outputActions();
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0]->string(), "Bonjour");
    EXPECT_EQ(actions[0]->stringForVariant(SPTOutputVariantLanguage), "fr-FR");
    EXPECT_TRUE(actions[0]->boolForVariant(SPTOutputVariantClockTime));
    EXPECT_FALSE(actions[0]->hasVariant(SPTOutputVariantNumber));  // the first kind only
    EXPECT_EQ(actions[1]->string(), "x1y");
    // The run's text starts at 9 (after the run's leading blank): ranges relative to it.
    auto ranges = std::any_cast<SPTOutputIndexSet>(actions[1]->objectForVariant(SPTOutputVariantLiteralRanges));
    // {9, 1} becomes {0, 1}. {11, 4} would reach into the next run, so it is cut at the end of the
    // trimmed "x1y" and becomes {2, 1}.
    EXPECT_EQ(ranges, (SPTOutputIndexSet{{0, 1}, {2, 1}}));
    // The two punctuation settings share one numeric variant: the no-punctuation token gives level
    // 1 here, and the punctuation attribute gives level 3 in the next run.
    EXPECT_EQ(actions[1]->numberForVariant(SPTOutputVariantPunctuationLevel), 1.0);
    // A run after literal ranges speaks without a specific language.
    EXPECT_EQ(actions[2]->stringForVariant(SPTOutputVariantLanguage), "");
    EXPECT_TRUE(actions[2]->boolForVariant(SPTOutputVariantAssistantString));
    EXPECT_EQ(actions[2]->numberForVariant(SPTOutputVariantPunctuationLevel), 3.0);
}

TEST_F(SPTOutputRequestLanguageTest, WiFiNameAndEmptyTextAddNothingAndCommandsAreStripped) {
    auto request = SPTOutputRequest::createRequest();
    request->addAttributedString(SPTAttributedString());
    // The run has the text "net", yet no action is made from it: the token alone decides.
    request->addAttributedString(SPTAttributedString("net", {{kSPTTokenReplaceWithWiFiNetworkName, true}}));
    EXPECT_FALSE(request->containsActions());
    request->addAttributedString(SPTAttributedString("a\x1B\\rate=9\\b", {{kSPTTokenLanguage, std::string("en-US")}}));
    // The escape character is what goes; the characters after it stay and are ordinary text.
    EXPECT_EQ(request->actionStringAtIndex(0), "a\\rate=9\\b");
}

}  // namespace
}  // namespace spokeltouch
