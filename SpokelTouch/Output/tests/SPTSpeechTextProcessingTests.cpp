// The speech text pipeline on fixed tables: pauses after sentence marks and in abbreviations,
// dates, clock times, pause durations, punctuation names by level, repetitions, the degree sign,
// "#" and the ordinal indicator, emoticons, literal characters and the error fall-back; brackets
// never joined into a command, surrogate pairs kept whole, pronunciations and "emoji" replaced
// where case folding changes lengths, and hour-minute durations read as whole numbers.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>

#include "SpokelTouch/Output/SPTOutputAction.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "SpokelTouch/Output/SPTSpeechTextProcessing.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/DeviceTest.h"

namespace spokeltouch {
namespace {

// Each command carries a blank on both sides, so P(300) next to " 12" in an expected string means
// two blanks in a row, and the tables below depend on that.
std::string P(int ms) { return SPTPauseStringWithMilliseconds(ms); }

// The format has to match the keys in names to the letter: lower-case hex, padded to four digits,
// or to eight from 0x10000 up. 0x2e with the prefix "UnicodeHex." gives "UnicodeHex.002e".
std::string key(uint32_t code, const std::string& prefix) {
    char hex[16];
    std::snprintf(hex, sizeof hex, code < 0x10000 ? "%04x" : "%08x", code);
    return prefix + hex;
}

class SpeechTextProcessingTest : public kestros::testing::DeviceTest {
protected:
    // The callbacks capture this and read the fixture's members when they are called, so a test
    // may change level or selected after SetUp and the next call sees it. The data goes in before
    // initializePunctuationData, which has to find the tables already set.
    void SetUp() override {
        DeviceTest::SetUp();
        names = {
            {"UnicodeHex.002e", "period"},        {"UnicodeHex.002c", "comma"},
            {"UnicodeHex.0021", "exclamation mark"}, {"UnicodeHex.0021.plural", "exclamation marks"},
            {"UnicodeHex.2026", "ellipsis"},      {"UnicodeHex.Alternate1.002e", "dot"},
            {"UnicodeHex.Alternate1.0023", "hashtag"}, {"UnicodeHex.0023", "number sign"},
            {"UnicodeHex.0026", "ampersand"},     {"UnicodeHex.00b0", "degrees"},
            {"UnicodeHex.00b0.singular", "degree"}, {"UnicodeHex.00b0.plural", "degrees"},
            {"UnicodeHex.002d", "dash"},          {"UnicodeHex.002f", "slash"},
            {"UnicodeHex.0040", "at"},            {"UnicodeHex.003a", "colon"},
            {"UnicodeHex.003f", "question mark"}, {"da:UnicodeHex.002e", "punktum"},
        };
        strings = {{"repeat.filter", "%@ %@"}, {"AM", "AM"}, {"PM", "PM"}, {"smileyface", "smiley face"},
                   {"secure.character.plural", "%@ characters"}, {"secure.character.singular", "%@ character"}};
        SPTSpeechTextProcessing::Services s;
        // Form 1 asks for the singular name, form 2 for the plural, and other values for the plain
        // key. A missing form does not fall back to the plain key: form 2 of "!" gives
        // "exclamation marks", while form 2 of "." gives nullopt.
        s.characterName = [this](uint32_t code, const std::string& prefix, const std::string&,
                                 const std::optional<std::string>& language, int form) -> std::optional<std::string> {
            std::string k = key(code, prefix);
            if (form == 1) k += ".singular";
            if (form == 2) k += ".plural";
            // Just the full stop has a Danish entry; other characters fall through to the shared
            // name below.
            if (language == "da-DK") {
                if (auto da = names.find("da:" + k); da != names.end()) return da->second;
            }
            auto it = names.find(k);
            if (it == names.end()) return std::nullopt;
            return it->second;
        };
        s.localizedString = [this](const std::string& k) -> std::optional<std::string> {
            auto it = strings.find(k);
            if (it == strings.end()) return std::nullopt;
            return it->second;
        };
        // The lock is taken here because the tests change selected while a table rebuild may be
        // asking for it.
        s.selectedLanguage = [this] {
            std::lock_guard lock(languageLock);
            return selected;
        };
        s.systemSpokenLanguage = [] { return std::string("en-US"); };
        s.punctuationLevel = [this] { return level; };
        // Everything outside ASCII is reported as unspeakable, which makes the surrogate pair test
        // meaningful: those characters must survive although no voice claims them.
        s.canSpeakCharacter = [](const std::optional<std::string>&, uint32_t c) { return c < 0x80; };
        s.resolvedVoice = [](const std::optional<std::string>&) { return std::string("voice"); };
        // The angle brackets are a marker: "<x>" in a result proves that the text went through
        // spelling and not through a name table.
        s.spelling = [](const std::string& t, const std::string&, const std::optional<std::string>&) { return "<" + t + ">"; };
        // The cast cuts off the fraction, so 90.5 reads as "90 seconds".
        s.durationDescription = [](const std::string&, double seconds) { return std::to_string(static_cast<int>(seconds)) + " seconds"; };
        text = std::make_unique<SPTSpeechTextProcessing>(s);
        SPTTextProcessingData data;
        // The outer key decides from which level a mark is named. With these tables "&" is already
        // named at level 2, while "." and "-" stay as they are there and get their names at level
        // 3.
        data.punctuationLevels["0"] = {{"#", 1}, {"\xC2\xB0", 1}};
        data.punctuationLevels["1"] = {{"&", 1}};
        data.punctuationLevels["3"] = {{".", 3}, {",", 3}, {"!", 3}, {"-", 3}, {"/", 3}, {":", 3}, {"?", 3}};
        // The strings table knows "smileyface" without the ".1", so the emoticon is spoken only if
        // the numbered ending is dropped before the lookup.
        data.emoticons = {{"smileyface.1", ":-)"}};
        // An exception is used in place of the character's name, for this language alone; "&" in
        // en-US still reads as "ampersand".
        data.languageExceptions = {{"da-DK", {{"&", "og"}}}};
        text->setData(data);
        text->initializePunctuationData();
    }

    // The pipeline rewrites the action in place, so the answer is read back from the action. The
    // setUp callback runs first because variants such as the secure flag must be present when
    // processing starts. The punctuation level is the fixture's, 2 unless a test changes it.
    std::string normal(const std::string& input, std::function<void(SPTOutputAction&)> setUp = {}) {
        auto action = SPTOutputAction::initWithString(input);
        if (setUp) setUp(*action);
        text->speakAsNormalText(action, std::string("en-US"));
        return action->string();
    }

    // Guards selected and nothing else; each access to selected in a callback or test body takes
    // it.
    std::mutex languageLock;
    // Empty means that no language is selected, and the letter table is then used.
    std::optional<std::string> selected;
    std::map<std::string, std::string> names, strings;
    int32_t level = 2;
    // Declared last so that it is destroyed first: its callbacks refer to the lock, the maps and
    // the level above, which must outlive it.
    std::unique_ptr<SPTSpeechTextProcessing> text;
};

TEST_F(SpeechTextProcessingTest, PauseStringsHaveTheirLengths) {
    // Type 8 is a template whose %d is still to be filled in, not a finished command. Values
    // without a pause, including zero and negative ones, give an empty string and not a default
    // pause.
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {1, P(800)}, {2, P(325)}, {3, P(325)}, {4, P(20)}, {5, P(100)}, {6, P(300)}, {7, P(200)},
        {8, " \x1b\\pause=%d\\ "}, {9, ""}, {0, ""}, {-1, ""}};
    for (const auto& [type, expected] : cases) EXPECT_EQ(SPTPauseStringForType(type), expected) << type;
    EXPECT_EQ(P(250), " \x1b\\pause=250\\ ");
}

struct NormalCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST_F(SpeechTextProcessingTest, NormalTextTable) {
    // The cases come in pairs that differ in little. "5/6" next to "$" or "%" is not split like a
    // date, "10:30" followed by PM gets no pauses, and "10:00" loses its minutes but keeps the
    // colon. At level 2 commas and dots are not named, so just pauses are added around them.
    const std::vector<NormalCase> cases = {
        // Capitals around each dot: the abbreviation pause (the last dot is not at the text's
        // original end once the first pauses went in, so it gets the sentence pause).
        {"abbreviation", "U.S.A.", "U." + P(200) + "S." + P(200) + "A." + P(325)},
        {"date", "2015-12-15", "2015" + P(300) + " 12" + P(300) + " 15"},
        {"currency before a date", "$5/6", "$5/6"},
        {"percent after a date", "5/6%", "5/6%"},
        {"clock time", "10:30", P(300) + " 10 : 30 " + P(300)},
        {"clock time on the hour", "10:00", P(300) + " 10 :  " + P(300)},
        {"clock time with PM", "10:30 PM", "10:30 PM"},
        {"comma pause, final dot kept", "Hello, world.", "Hello," + P(325) + " world."},
        {"dot after a digit", "3.5", "3.5"},
        {"emoticon", "nice :-)", "nice smiley face"},
        {"emoji spelled apart", "emoji", "E moji"},
    };
    for (const auto& c : cases) EXPECT_EQ(normal(c.input), c.expected) << c.name;
}

// The duration is in seconds and the command in milliseconds: 0.25 becomes 250. Without a
// duration, empty text yields no string at all, which a caller must tell apart from an empty one.
TEST_F(SpeechTextProcessingTest, AnEmptyActionWithAPauseDurationBecomesThatPause) {
    auto action = SPTOutputAction::initWithString("");
    action->setObject(0.25, SPTOutputVariantPauseDuration);
    text->speakAsNormalText(action, std::nullopt);
    EXPECT_EQ(action->string(), " \x1b\\pause=250\\ ");
    auto silent = SPTOutputAction::initWithString("");
    EXPECT_FALSE(text->stringForNormalText("", silent, false, false, std::nullopt));
}

TEST_F(SpeechTextProcessingTest, PunctuationByLevel) {
    struct Case {
        std::string input;
        int32_t level;
        bool commas;
        std::string expected;
    };
    // The same dash is named at level 3, left alone at level 2 and turned into a blank at level 1.
    // A comma is named only when the flag asks for it. Repeated marks are counted and use the
    // plural, three dots become the ellipsis, and the number before a degree sign picks singular
    // or plural. The literal before "C" is split because C is a hex digit and would otherwise be
    // read as part of the escape.
    const std::vector<Case> cases = {
        {"a-b", 3, false, "a dash b"},
        {"a-b", 1, false, "a b"},
        {"a-b", 2, false, "a-b"},
        {"a, b", 3, false, "a, b"},
        {"a, b", 3, true, "a comma b"},
        {"!!!", 3, false, ", 3 exclamation marks, "},
        {"wait...", 3, false, "wait, ellipsis, "},
        {"25\xC2\xB0", 3, false, "25 degrees "},
        {"1\xC2\xB0", 3, false, "1 degree "},
        {"#tag", 2, false, "hashtag tag"},
        {"5\xC2\xBA" "C", 2, false, "5 \xC2\xB0 C"},
        // Named marks are spaced on their own; the blank that follows is kept.
        {"a & b", 2, false, "a ampersand  b"},
        {"a . b", 2, false, "a . b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text->replacePunctuation(c.input, c.level, c.commas, std::string("en-US")), c.expected)
            << c.input << " at level " << c.level;
    // The exception word takes the place of the mark without blanks of its own, unlike " ampersand
    // " in the table above, which leaves two blanks before the b.
    EXPECT_EQ(text->replacePunctuation("a & b", 2, false, std::string("da-DK")), "a og b") << "language exception";
}

TEST_F(SpeechTextProcessingTest, WebAndMailAddressesKeepTheirDots) {
    EXPECT_EQ(normal("www.example.com"), "www.example.com");
    // The dot inside the address gets no pause, but the address as a whole is set off by one on
    // either side. The dot after "now" still counts as a sentence end because more text follows.
    EXPECT_EQ(normal("mail ann@example.org now. Then"),
              "mail " + P(325) + " ann@example.org " + P(325) + " now." + P(325) + " Then");
}

TEST_F(SpeechTextProcessingTest, ALetterIsNamedFromTheLetterTableAndLosesItsLanguage) {
    auto action = SPTOutputAction::initWithString(".");
    action->setObject(std::string("fr-FR"), SPTOutputVariantLanguage);
    // Level 2 leaves a full stop unnamed in normal text; the literal path names it regardless. The
    // French language set on the action must be gone afterwards, so that the English name is not
    // spoken with it.
    text->speakAsLiteralText(action, std::string("en-US"));
    EXPECT_EQ(action->string(), " period ");
    EXPECT_FALSE(action->hasVariant(SPTOutputVariantLanguage));

    auto letter = SPTOutputAction::initWithString("x");
    text->speakAsLiteralText(letter, std::string("en-US"));
    EXPECT_EQ(letter->string(), "<x>") << "a character without a name is spelled";
}

TEST_F(SpeechTextProcessingTest, MixedLiteralRanges) {
    auto action = SPTOutputAction::initWithString("ab.cd");
    // The pair is a location and a length: {2, 1} covers just the dot. "ab" and "cd" go through
    // the normal path, and the blanks around "period" come from the literal piece.
    text->speakAsMixOfLiteralAndNormalText(action, SPTOutputIndexSet{{2, 1}}, std::string("en-US"));
    EXPECT_EQ(action->string(), "ab period cd");
}

TEST_F(SpeechTextProcessingTest, SecureTextSaysItsLength) {
    // The count comes from the seven characters of the input, and more than one selects the plural
    // string. The text itself must not appear in the answer.
    EXPECT_EQ(normal("hunter2", [](SPTOutputAction& a) { a.setObject(true, SPTOutputVariantSecure); }), "7 characters");
}

TEST_F(SpeechTextProcessingTest, AThrowInThePipelineGivesTheUnprocessedText) {
    // The hook throws in the middle of the pipeline. Both parts of the input would normally gain
    // pauses, so an unchanged result shows that work done by earlier steps is dropped as a whole.
    text->setStepHookForTests([](int step) {
        if (step == 6) throw std::runtime_error("table gone");
    });
    EXPECT_EQ(normal("U.S.A. 10:30"), "U.S.A. 10:30");
    EXPECT_TRUE(logs().contains("Error processing text: U.S.A. 10:30 table gone"));
}

TEST_F(SpeechTextProcessingTest, AnAttributedRunPassesUnchangedAndEveryCharacterAfterItIsKept) {
    SPTAttributedString input;
    input.append("a-");
    // This run contains a dash that level 3 would name, so it shows that a run with attributes is
    // copied as it stands while its plain neighbours are processed.
    input.append("x-y", {{"link", true}});
    input.append("-b.c");
    auto out = text->replacePunctuation(input, 3, false, std::string("en-US"));
    EXPECT_EQ(out.string(), "a dash x-y dash b period c");
    // Without this flag the test would pass if the link run had vanished, since the checks in the
    // loop would then not run.
    bool found = false;
    for (const auto& run : out.runs()) {
        if (run.attributes.count("link") == 0) continue;
        found = true;
        auto range = std::any_cast<SPTOutputRange>(SPTAttributedString::attribute(run.attributes, kSPTSpokenRangeAttribute));
        // The range counts UTF-16 units in the output, not in the input: "a dash " is 7 units
        // long, so the run that started at 2 now starts at 7.
        EXPECT_EQ(range, (SPTOutputRange{7, 3}));
        EXPECT_EQ(SPTSubstringUTF16(out.string(), range.location, range.length), "x-y");
    }
    EXPECT_TRUE(found);
}

TEST_F(SpeechTextProcessingTest, TheSelectedLanguageTableIsBuiltAsideAndSwappedIn) {
    EXPECT_EQ(text->currentLetterPunctuationTable()->at('.'), "period") << "no language selected: the letter table";
    {
        // The scope ends before selectedLanguageChanged is called. The mutex is not recursive and
        // the selectedLanguage callback locks it too, so holding it across the call could block
        // the thread on itself.
        std::lock_guard lock(languageLock);
        selected = "da-DK";
    }
    text->selectedLanguageChanged();
    EXPECT_TRUE(text->currentLetterPunctuationTable()->empty()) << "empty until the task has built it";
    // Taken before the rebuild to show that the finished table is a new object: filling the old
    // one in place would change what this reader holds.
    auto held = text->currentLetterPunctuationTable();
    drain();
    EXPECT_EQ(text->currentLetterPunctuationTable()->at('.'), "punktum");
    EXPECT_TRUE(held->empty()) << "a reader keeps the table it took";
    // With no language passed in, the selected language's table supplies the name.
    EXPECT_EQ(text->replacePunctuation("a.b", 3, false, std::nullopt), "a punktum b");
    {
        std::lock_guard lock(languageLock);
        selected.reset();
    }
    // Going back to no selection needs no drain: the letter table is there at once.
    text->selectedLanguageChanged();
    EXPECT_EQ(text->currentLetterPunctuationTable()->at('.'), "period");
}

// Every ESC in the answer opens one of the pipeline's own commands.
bool onlyOwnCommands(const std::string& spoken) {
    // An ESC at the very end of the text leaves an empty rest, which matches neither prefix, so
    // the answer is false.
    for (size_t at = spoken.find('\x1b'); at != std::string::npos; at = spoken.find('\x1b', at + 1)) {
        // Seven characters are enough for the longer prefix, the backslash followed by "pause=".
        const std::string rest = spoken.substr(at + 1, 7);
        if (rest.rfind("\\pause=", 0) != 0 && rest.rfind("\\tn=", 0) != 0) return false;
    }
    return true;
}

TEST_F(SpeechTextProcessingTest, AnObjectReplacementCharacterNeverJoinsBracketsIntoACommand) {
    const std::string app = SPTSanitizeOutputText("a [\xEF\xBF\xBC[x]] b");  // U+FFFC between the brackets
    // A precondition, hence ASSERT: if the sanitized text already held the pair, the checks below
    // would say nothing about the pipeline.
    ASSERT_EQ(app.find("[["), std::string::npos);
    for (int32_t v : {1, 2, 3}) {
        level = v;
        const std::string spoken = normal(app);
        EXPECT_EQ(spoken.find("[["), std::string::npos) << "level " << v << ": " << spoken;
        // Guards against passing by loss: an answer that dropped the whole bracketed part would
        // hold no pair either.
        EXPECT_NE(spoken.find('x'), std::string::npos) << spoken;
    }
    level = 2;
    // The same on the literal road and where literal and normal pieces meet.
    auto literal = SPTOutputAction::initWithString(app);
    text->speakAsLiteralText(literal, std::string("en-US"));
    EXPECT_EQ(literal->string().find("[["), std::string::npos) << literal->string();
    // Unit 2 is the replacement character, so it forms the literal piece and each bracket lies at
    // the edge of a normal piece. If the middle reads as nothing, joining the pieces could bring
    // the two together.
    auto mixed = SPTOutputAction::initWithString("a[\xEF\xBF\xBC[b");
    text->speakAsMixOfLiteralAndNormalText(mixed, SPTOutputIndexSet{{2, 1}}, std::string("en-US"));
    EXPECT_EQ(mixed->string().find("[["), std::string::npos) << mixed->string();
    EXPECT_TRUE(onlyOwnCommands(mixed->string()));
}

TEST_F(SpeechTextProcessingTest, BothHalvesOfAValidPairAreKept) {
    // In UTF-16 these are D83D DC00 and DBFF DC00. They use the first low surrogate and the last
    // high one, where a range check that is off by one would split the pair.
    for (const std::string& character : {std::string("\xF0\x9F\x90\x80"), std::string("\xF4\x8F\xB0\x80")}) {  // U+1F400, U+10FC00
        const std::string input = "a " + character + " b";
        for (int32_t v : {1, 2, 3}) {
            const std::string out = text->replacePunctuation(input, v, false, std::string("en-US"));
            EXPECT_NE(out.find(character), std::string::npos) << "level " << v << ": " << out;
            EXPECT_EQ(out.find("\xEF\xBF\xBD"), std::string::npos) << "no replacement character";
        }
    }
    // A lone object replacement character still reads as nothing.
    EXPECT_EQ(text->replacePunctuation("a\xEF\xBF\xBC" "b", 2, false, std::string("en-US")), "ab");
}

TEST_F(SpeechTextProcessingTest, AlternatePronunciationReplacesWholeWordsWhereFoldingChangesLengths) {
    using kestros::plist::Value;
    // As the attributed walk stores it: the application's own dictionary.
    auto action = SPTOutputAction::initWithString("Stra\xC3\x9F" "e Spokel here");
    // The sharp s folds to "ss", so "Spokel" starts at unit 7 of the text but at unit 8 of its
    // folded form. Replacing at the folded offset would cut the name one letter too late.
    action->setObject(Value::dictionary({{"spokel", Value::dictionary({{"standard", Value(std::string("SPOH-kel"))}})}}),
                      SPTOutputVariantPronunciationHelp);
    text->handleAlternatePronunciation(action, std::nullopt, std::nullopt);
    EXPECT_EQ(action->string(), "Stra\xC3\x9F" "e SPOH-kel here");

    // An in-process dictionary works the same.
    auto built = SPTOutputAction::initWithString("STRASSE spokel");
    // The reverse case: the key has six letters and folds to the seven of "STRASSE". All seven
    // must be replaced, and " spokel" after them kept.
    built->setObject(std::map<std::string, std::map<std::string, std::string>>{{"Stra\xC3\x9F" "e", {{"standard", "street"}}}},
                     SPTOutputVariantPronunciationHelp);
    text->handleAlternatePronunciation(built, std::nullopt, std::nullopt);
    EXPECT_EQ(built->string(), "street spokel");

    EXPECT_EQ(normal("Stra\xC3\x9F" "e emoji"), "Stra\xC3\x9F" "e E moji");
}

TEST_F(SpeechTextProcessingTest, AnApplicationsPronunciationCannotBringCommands) {
    using kestros::plist::Value;
    auto action = SPTOutputAction::initWithString("say word" + P(300) + "now");
    // The first entry tries to bring in an ESC command and a bracket pair; the answer loses the
    // ESC and one bracket, and the rest is plain text. The second entry matches the word inside
    // our own command and would turn it into a rate command if replacement reached in there.
    action->setObject(Value::dictionary({{"word", Value::dictionary({{"standard", Value(std::string("x\x1b\\rate=900\\ [[y"))}})},
                                         {"pause", Value::dictionary({{"standard", Value(std::string("rate"))}})}}),
                      SPTOutputVariantPronunciationHelp);
    text->handleAlternatePronunciation(action, std::nullopt, std::nullopt);
    EXPECT_EQ(action->string(), "say x\\rate=900\\ [y" + P(300) + "now") << "our pause is untouched";
    EXPECT_TRUE(onlyOwnCommands(action->string()));

    // Brackets on both sides of a replaced word do not become a pair either.
    auto joined = SPTOutputAction::initWithString("[word]");
    joined->setObject(Value::dictionary({{"word", Value::dictionary({{"standard", Value(std::string("[x"))}})}}),
                      SPTOutputVariantPronunciationHelp);
    text->handleAlternatePronunciation(joined, std::nullopt, std::nullopt);
    EXPECT_EQ(joined->string().find("[["), std::string::npos) << joined->string();
}

TEST_F(SpeechTextProcessingTest, HourMinuteDurationsReadTheirLastPartAsAWholeNumber) {
    auto hm = [](SPTOutputAction& a) { a.setObject(true, SPTOutputVariantDurationHourMinute); };
    // The minutes are cut to 30, so the result is (1 * 60 + 30) * 60 = 5400. A single part counts
    // as minutes: "2.5" becomes 2, which is 120 seconds.
    EXPECT_EQ(normal("1:30.5", hm), "5400 seconds");
    EXPECT_EQ(normal("2.5", hm), "120 seconds");
    auto ms = [](SPTOutputAction& a) { a.setObject(true, SPTOutputVariantDurationMinuteSecond); };
    EXPECT_EQ(normal("1:30.5", ms), "90 seconds") << "a decimal last part (the description takes whole seconds here)";
}

}  // namespace
}  // namespace spokeltouch
