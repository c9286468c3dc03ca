// Text from any application reaches the speech pipeline (labels, values, announcements). Whatever it
// holds must be rewritten without a crash or a read past its end, and once it has lost the
// synthesizer commands at the request boundary, the only commands in what is spoken are the
// pipeline's own pauses and spelling switches, and no "[[" at all.
#include <map>
#include <string>

#include "FuzzSupport.h"
#include "SpokelTouch/Output/SPTOutputAction.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "SpokelTouch/Output/SPTSpeechTextProcessing.h"

using namespace kestros;
using namespace spokeltouch;

namespace {

void checkCommands(const std::string& spoken) {
    // The pipeline's own commands hold no "[", so any pair was made from the application's text.
    if (spoken.find("[[") != std::string::npos) fuzz::fail("a bracket command in what is spoken", spoken);
    for (size_t at = spoken.find('\x1b'); at != std::string::npos; at = spoken.find('\x1b', at + 1)) {
        const std::string rest = spoken.substr(at + 1, 7);
        if (rest.rfind("\\pause=", 0) != 0 && rest.rfind("\\tn=", 0) != 0) fuzz::fail("a command the pipeline did not make", spoken);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput || size < 1) return 0;
    fuzz::temporaryRoot();
    static SPTSpeechTextProcessing* text = [] {
        auto* t = new SPTSpeechTextProcessing();
        SPTTextProcessingData tables;
        tables.punctuationLevels["0"] = {{"#", 1}, {"@", 1}};
        tables.punctuationLevels["3"] = {{".", 3}, {",", 3}, {"!", 3}, {"-", 3}};
        tables.emoticons = {{"smileyface.1", ":-)"}};
        tables.languageExceptions = {{"da-DK", {{"&", "og"}}}};
        t->setData(tables);
        t->initializePunctuationData();
        return t;
    }();
    // The first byte picks the context flags and the treatment; the rest is the text.
    const uint8_t flags = data[0];
    const std::string input = SPTSanitizeOutputText(std::string(fuzz::text(data + 1, size - 1)));
    auto action = SPTOutputAction::initWithString(input);
    const int32_t variants[] = {SPTOutputVariantPhoneNumber, SPTOutputVariantClockTime, SPTOutputVariantDate,
                                SPTOutputVariantTextEcho,    SPTOutputVariantLongContent, SPTOutputVariantDurationMinuteSecond};
    for (int i = 0; i < 6; ++i)
        if (flags & (1 << i)) action->setObject(true, variants[i]);
    action->setObject(int64_t{1 + (flags >> 6) % 3}, SPTOutputVariantPunctuationLevel);
    switch ((flags >> 6) & 3) {
        case 3: text->speakAsLiteralText(action, std::string("en-US")); break;
        case 2: text->speakAsMixOfLiteralAndNormalText(action, SPTOutputIndexSet{{1, 2}, {5, 3}}, std::nullopt); break;
        default: text->speakAsNormalText(action, std::string("en-US")); break;
    }
    checkCommands(action->string());
    // The application's pronunciations go in last, just before the synthesizer.
    action->setObject(std::map<std::string, std::map<std::string, std::string>>{{"a", {{"standard", input}}}, {"pause", {{"standard", "["}}}},
                      SPTOutputVariantPronunciationHelp);
    text->handleAlternatePronunciation(action, std::nullopt, std::nullopt);
    checkCommands(action->string());
    (void)text->replacePunctuation(input, 3, true, std::string("da-DK"));
    return 0;
}
