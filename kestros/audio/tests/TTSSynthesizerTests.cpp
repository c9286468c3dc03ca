// The screen reader's synthesizer: word ranges paced on the clock, stop and pause at a word or at
// once, the in-band markup read and never spoken, settings clamped, language codes checked, and
// the espeak-ng back end writing each utterance as a WAV file.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "kestros/audio/MediaFile.h"
#include "kestros/audio/TTSSynthesizer.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::audio {
namespace {

using namespace std::chrono_literals;

// One delegate callback flattened into a record. The range is filled in for "range" alone, success
// and error for "finish"; in the other kinds they keep their defaults.
struct Heard {
    std::string what;  // "start", "range", "finish"
    uint64_t request = 0;
    TTSRange range;
    bool success = false;
    std::optional<Error> error;
};

// Keeps the callbacks of all three kinds in one list in order of arrival, so a test can check how
// starts, ranges and finishes interleave. The mutex lets a callback append while a test reads from
// another thread.
class Recorder : public TTSSynthesizerDelegate {
public:
    void speechSynthesizerDidStartSpeakingRequest(TTSSynthesizer&, const TTSRequestPtr& r) override {
        add({"start", r->identifier(), {}, false, std::nullopt});
    }
    void speechSynthesizerWillSpeakRange(TTSSynthesizer&, TTSRange range, const TTSRequestPtr& r) override {
        add({"range", r->identifier(), range, false, std::nullopt});
    }
    void speechSynthesizerDidFinishSpeakingRequest(TTSSynthesizer&, const TTSRequestPtr& r, bool success,
                                                   const std::optional<Error>& error) override {
        add({"finish", r->identifier(), {}, success, error});
    }
    // Returns a copy taken under the lock, so callers can loop over it while further callbacks
    // arrive.
    std::vector<Heard> heard() {
        std::lock_guard l(mutex_);
        return heard_;
    }
    std::vector<TTSRange> ranges() {
        std::vector<TTSRange> out;
        for (const auto& h : heard())
            if (h.what == "range") out.push_back(h.range);
        return out;
    }
    // Gives the first finish heard, or nothing while none has come. With several utterances on one
    // recorder this is the earliest one, so such tests go through heard() and compare request
    // identifiers.
    std::optional<Heard> finish() {
        for (const auto& h : heard())
            if (h.what == "finish") return h;
        return std::nullopt;
    }

private:
    void add(Heard h) {
        std::lock_guard l(mutex_);
        heard_.push_back(std::move(h));
    }
    std::mutex mutex_;
    std::vector<Heard> heard_;
};

// Each test gets its own synthesizer with a recorder already attached. Ranges appear as the clock
// is moved by advance(); drain() lets callbacks that are already due arrive without moving it.
class TTSSynthesizerTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        synth = TTSSynthesizer::create();
        recorder = std::make_shared<Recorder>();
        synth->setDelegate(recorder);
    }
    TTSSynthesizerPtr synth;
    std::shared_ptr<Recorder> recorder;
};

// Records whether each callback's request already carried its attachment.
class AttachmentProbe : public TTSSynthesizerDelegate {
public:
    void speechSynthesizerDidStartSpeakingRequest(TTSSynthesizer&, const TTSRequestPtr& r) override { note(r); }
    void speechSynthesizerWillSpeakRange(TTSSynthesizer&, TTSRange, const TTSRequestPtr& r) override { note(r); }
    void speechSynthesizerDidFinishSpeakingRequest(TTSSynthesizer&, const TTSRequestPtr& r, bool,
                                                   const std::optional<Error>&) override {
        note(r);
    }
    std::vector<bool> seen() {
        std::lock_guard l(mutex_);
        return seen_;
    }

private:
    // Notes only that an attachment is present. That it is the same object is checked once, on the
    // request the start returned.
    void note(const TTSRequestPtr& r) {
        std::lock_guard l(mutex_);
        seen_.push_back(r->attachment() != nullptr);
    }
    std::mutex mutex_;
    std::vector<bool> seen_;
};

TEST_F(TTSSynthesizerTest, TheAttachmentGivenWithTheStartIsThereForEveryCallback) {
    auto probe = std::make_shared<AttachmentProbe>();
    synth->setDelegate(probe);
    auto record = std::make_shared<int>(7);
    auto started = synth->startSpeakingString("one two", std::nullopt, record);
    ASSERT_TRUE(started.request);
    EXPECT_EQ(started.request->attachment(), record);
    // A refused start finishes with the attachment too.
    synth->startSpeakingString("x", std::string("bad code!"), record);
    advance(2000ms);
    const auto seen = probe->seen();
    // The lower bound matters: without it the loop below would pass on an empty list.
    ASSERT_GE(seen.size(), 4u);  // start, two ranges, finish; the refused one's finish
    for (bool has : seen) EXPECT_TRUE(has);
}

TEST_F(TTSSynthesizerTest, OneTwoThreeReportsEachWordThenFinishesSuccessfully) {
    auto started = synth->startSpeakingString("one two three");
    ASSERT_TRUE(started.request);
    EXPECT_FALSE(started.error);
    EXPECT_TRUE(synth->isSpeaking());
    drain();
    // At rate 0.5 a word lasts 0.1 s + 0.05 s per unit: 0.25, 0.25, 0.35 s.
    EXPECT_EQ(recorder->ranges(), (std::vector<TTSRange>{{0, 3}}));
    advance(250ms);
    EXPECT_EQ(recorder->ranges(), (std::vector<TTSRange>{{0, 3}, {4, 3}}));
    advance(250ms);
    EXPECT_EQ(recorder->ranges(), (std::vector<TTSRange>{{0, 3}, {4, 3}, {8, 5}}));
    // A range is reported when its word begins, so the third range is already here while "three"
    // is still being said and no finish may have come.
    EXPECT_FALSE(recorder->finish());
    // "three" has five units, 0.1 + 5 × 0.05 = 0.35 s, which puts the finish 850 ms after the
    // start.
    advance(350ms);
    auto finish = recorder->finish();
    ASSERT_TRUE(finish);
    EXPECT_TRUE(finish->success);
    EXPECT_EQ(finish->request, started.request->identifier());
    EXPECT_FALSE(synth->isSpeaking());
    auto heard = recorder->heard();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front().what, "start");
}

TEST_F(TTSSynthesizerTest, StopAtAWordBoundaryEndsAfterThatWordUnsuccessfully) {
    synth->startSpeakingString("one two three");
    drain();
    // "one" fills 0 to 250 ms and "two" 250 to 500 ms, so at 260 ms the second word has just
    // begun.
    advance(260ms);  // into "two"
    ASSERT_EQ(recorder->ranges().size(), 2u);
    EXPECT_TRUE(synth->stopSpeakingAtBoundary(TTSBoundary::Word));
    // Now at 460 ms, 40 ms before "two" ends; the next 50 ms carry the clock past 500 ms, where
    // the stop takes effect.
    advance(200ms);
    EXPECT_FALSE(recorder->finish()) << "the word is still being said";
    advance(50ms);
    auto finish = recorder->finish();
    ASSERT_TRUE(finish);
    EXPECT_FALSE(finish->success);
    EXPECT_EQ(recorder->ranges().size(), 2u) << "\"three\" is never said";
    // A full second is more than the 350 ms "three" would need, so a word still scheduled would
    // show up here.
    advance(1s);
    EXPECT_EQ(recorder->ranges().size(), 2u);
}

TEST_F(TTSSynthesizerTest, StopAtOnceEndsBeforeItReturns) {
    synth->startSpeakingString("one two three");
    drain();
    advance(100ms);
    EXPECT_TRUE(synth->stopSpeakingAtBoundary(TTSBoundary::Immediate));
    // Checked before drain(): the state has changed by the time the stop returns, while the finish
    // callback is looked for after the queue has run.
    EXPECT_FALSE(synth->isSpeaking());
    drain();
    auto finish = recorder->finish();
    ASSERT_TRUE(finish);
    EXPECT_FALSE(finish->success);
    advance(1s);
    // Only "one" was ever reported: the clock passes 250 ms, where "two" would have begun, and
    // nothing more is heard.
    EXPECT_EQ(recorder->ranges().size(), 1u);
    EXPECT_FALSE(synth->stopSpeakingAtBoundary(TTSBoundary::Immediate)) << "nothing left to stop";
}

TEST_F(TTSSynthesizerTest, PauseAtAWordHoldsAfterItAndContinueGoesOn) {
    synth->startSpeakingString("one two three");
    drain();
    advance(100ms);
    // Asked for at 100 ms, the pause waits for "one" to end at 250 ms, hence the 150 ms that
    // follow.
    EXPECT_TRUE(synth->pauseSpeakingAtBoundary(TTSBoundary::Word));
    advance(150ms);  // "one" ends
    EXPECT_TRUE(synth->isPaused());
    // Time spent paused must not count towards the words; five seconds would otherwise run through
    // the whole utterance.
    advance(5s);
    EXPECT_EQ(recorder->ranges().size(), 1u);
    EXPECT_FALSE(recorder->finish());
    ASSERT_TRUE(synth->continueSpeaking());
    // The pause fell between two words, so "two" begins as soon as speaking continues, with no
    // clock time needed.
    drain();
    EXPECT_EQ(recorder->ranges().size(), 2u);
    // What is left is "two" and "three": 250 + 350 = 600 ms.
    advance(600ms);
    ASSERT_TRUE(recorder->finish());
    EXPECT_TRUE(recorder->finish()->success);
}

TEST_F(TTSSynthesizerTest, PauseAtOnceKeepsTheRestOfTheWord) {
    synth->startSpeakingString("one two");
    drain();
    advance(100ms);
    // Paused 100 ms into the 250 ms of "one", so 150 ms of that word are still owed after
    // continuing.
    EXPECT_TRUE(synth->pauseSpeakingAtBoundary(TTSBoundary::Immediate));
    advance(5s);
    EXPECT_EQ(recorder->ranges().size(), 1u);
    ASSERT_TRUE(synth->continueSpeaking());
    // 149 ms is one short of the remainder. Had the word been restarted, the range at 150 ms would
    // be missing; had it been dropped, "two" would already be here.
    advance(149ms);
    EXPECT_EQ(recorder->ranges().size(), 1u);
    advance(1ms);
    EXPECT_EQ(recorder->ranges().size(), 2u);
}

// A text with in-band commands and the ranges expected from it. Ranges are a position and a length
// in UTF-16 units of the text as given, markup included, so a client can highlight its own string
// without knowing about the commands.
struct MarkupCase {
    const char* text;
    std::vector<TTSRange> ranges;
};

TEST_F(TTSSynthesizerTest, MarkupIsInterpretedAndNeverSpoken) {
    // In spelling mode each letter is a range of its own: the opening command of the second case
    // takes 11 units, so "a" is at 11 and "b" at 12. A command also splits a word, as in "x" and
    // "y" around the rate command, where "y" lands at 1 + 9 = 10.
    const MarkupCase cases[] = {
        // ESC "\pause=300\ " is 13 units with its space: "b" starts at 14.
        {"a\x1B\\pause=300\\ b", {{0, 1}, {14, 1}}},
        {"\x1B\\tn=spell\\ab\x1B\\tn=normal\\ cd", {{11, 1}, {12, 1}, {26, 2}}},
        {"[[char ltrl]]xy[[char norm]] zz", {{13, 1}, {14, 1}, {29, 2}}},
        {"[[inpt PHON]]go", {{13, 2}}},
        {"x\x1B\\rate=9\\y", {{0, 1}, {10, 1}}},
        // Not closed: said as text.
        {"[[open", {{0, 6}}},
        // "é" is one unit, the emoji two.
        {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 ok", {{0, 3}, {4, 2}, {7, 2}}},
    };
    for (const auto& c : cases) {
        // A new synthesizer and recorder per case, so that a mode left switched on, such as the
        // phoneme input, or ranges already heard cannot reach the next case.
        auto s = TTSSynthesizer::create();
        auto r = std::make_shared<Recorder>();
        s->setDelegate(r);
        s->startSpeakingString(c.text);
        // Far longer than any of these texts takes, the 300 ms pause included, so each utterance
        // has finished when its ranges are compared.
        advance(10s);
        EXPECT_EQ(r->ranges(), c.ranges) << c.text;
        ASSERT_TRUE(r->finish()) << c.text;
        EXPECT_TRUE(r->finish()->success);
    }
}

TEST_F(TTSSynthesizerTest, APauseCommandTakesItsTime) {
    synth->startSpeakingString("a\x1B\\pause=300\\ b");
    drain();
    // One unit lasts 0.1 + 0.05 = 0.15 s. The 300 ms of the command follow, so "b" begins at 450
    // ms: not after 299 ms more, but at the next one.
    advance(150ms);  // "a" said
    EXPECT_EQ(recorder->ranges().size(), 1u);
    advance(299ms);
    EXPECT_EQ(recorder->ranges().size(), 1u);
    advance(1ms);
    EXPECT_EQ(recorder->ranges().size(), 2u);
}

TEST_F(TTSSynthesizerTest, ValuesOutsideTheirRangeAreClampedAndLogged) {
    // A value out of range is not refused: it becomes the nearest limit, and the log names the
    // setting, the value asked for and the range. A value within range, like 0.4 below, is kept as
    // it is.
    synth->setVolume(1.5f);
    EXPECT_EQ(synth->volume(), 1.0f);
    synth->setRate(-0.2f);
    EXPECT_EQ(synth->rate(), 0.0f);
    synth->setPitch(3.0f);
    EXPECT_EQ(synth->pitch(), 2.0f);
    synth->setVolume(0.4f);
    EXPECT_EQ(synth->volume(), 0.4f);
    EXPECT_TRUE(logs().contains("volume 1.5 outside 0..1"));
    EXPECT_TRUE(logs().contains("rate -0.2 outside 0..1"));
}

TEST_F(TTSSynthesizerTest, ALanguageCodeThatCouldNameAFileIsRefusedAndTheRequestStillEnds) {
    // Path separators, a space, an empty code and one of 37 characters are all refused before
    // anything is spoken.
    const char* bad[] = {"../etc", "en/US", "", "a123456789012345678901234567890123456", "en US"};
    for (const char* code : bad) {
        auto started = synth->startSpeakingString("hello", std::string(code));
        ASSERT_TRUE(started.error) << code;
        EXPECT_TRUE(started.error->is(kTTSErrorDomain, kTTSErrorBadLanguage));
        // The request is returned next to the error, so a caller can match it to the finish that
        // still arrives.
        ASSERT_TRUE(started.request);
    }
    drain();
    int finishes = 0;
    // A refused request gets its unsuccessful finish and no start or range, so a client waiting
    // for the end is never left hanging by a bad code.
    for (const auto& h : recorder->heard()) {
        EXPECT_EQ(h.what, "finish") << "nothing is spoken";
        EXPECT_FALSE(h.success);
        ++finishes;
    }
    // One finish for each of the five codes.
    EXPECT_EQ(finishes, 5);
    EXPECT_TRUE(TTSSynthesizer::isValidLanguageCode("zh-CN"));
    EXPECT_TRUE(TTSSynthesizer::isValidLanguageCode("en_US"));
    EXPECT_TRUE(synth->startSpeakingString("hi", std::string("zh-CN")).request);
    EXPECT_FALSE(synth->startSpeakingString("hi", std::string("zh-CN")).error);
}

TEST_F(TTSSynthesizerTest, ANewerUtteranceCutsOffTheOneInProgressFirst) {
    auto first = synth->startSpeakingString("one two three");
    drain();
    auto second = synth->startSpeakingString("four");
    drain();
    // The expected order is start and first range of "one two three", its unsuccessful finish,
    // then the start of "four". The old finish has to come before the new start, or a client
    // tracking one current request would clear the wrong one.
    auto heard = recorder->heard();
    ASSERT_GE(heard.size(), 4u);
    EXPECT_EQ(heard[2].what, "finish");
    EXPECT_EQ(heard[2].request, first.request->identifier());
    EXPECT_FALSE(heard[2].success);
    EXPECT_EQ(heard[3].what, "start");
    EXPECT_EQ(heard[3].request, second.request->identifier());
}

TEST_F(TTSSynthesizerTest, UtterancesAreRecordedForOtherProcesses) {
    synth->setVolume(0.8f);
    synth->startSpeakingString("welcome", std::string("en-US"));
    // Read straight after the start, with neither drain() nor advance(): the utterance is recorded
    // when it is asked for, not when it has been said.
    auto said = recordedUtterances();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].text, "welcome");
    EXPECT_EQ(said[0].language, std::optional<std::string>("en-US"));
    EXPECT_FLOAT_EQ(said[0].volume, 0.8f);
    EXPECT_EQ(synth->resolvedVoiceIdentifier(), "com.quillon.speech.voice.en-US");
    // The same utterance is also a line in a file under the device root, which is how another
    // process can read it.
    std::ifstream log(root::path(kTTSUtteranceLog));
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    // The search includes the tabs on both sides, so "en-US" must be a whole field; the voice
    // identifier, which ends in the same letters, would not satisfy it by chance.
    EXPECT_NE(line.find("\ten-US\t"), std::string::npos);
    EXPECT_NE(line.find("\twelcome"), std::string::npos);
}

TEST_F(TTSSynthesizerTest, TheFakeOffersVoicesAndTheDefaultLanguage) {
    auto voices = TTSSynthesizer::availableVoices();
    EXPECT_FALSE(voices.empty());
    EXPECT_EQ(TTSSynthesizer::defaultOutputLanguage(), "en-US");
}

TEST_F(TTSSynthesizerTest, EspeakWritesEachUtteranceAsAWavFileAndPacesItsWords) {
    // This back end runs the real engine, so word times depend on the audio it produces and cannot
    // be written down in advance as in the tests above.
    auto real = TTSSynthesizer::create(TTSBackend::EspeakNG);
    auto r = std::make_shared<Recorder>();
    real->setDelegate(r);
    auto started = real->startSpeakingString("hello wide world", std::string("en-US"));
    ASSERT_FALSE(started.error);
    drain();
    auto said = recordedUtterances();
    ASSERT_EQ(said.size(), 1u);
    ASSERT_FALSE(said[0].wavPath.empty());
    // The recorded path is relative to the device root and has to go through root::path() before
    // it is opened.
    auto decoded = decodeMediaFile(root::path(said[0].wavPath).string());
    ASSERT_TRUE(decoded) << decoded.error().description();
    // A loose lower limit: enough to tell speech from an empty or cut-off file without depending
    // on the exact voice.
    EXPECT_GT(decoded->duration, 0.3);
    EXPECT_EQ(r->ranges().size(), 1u) << "the first word starts, the others wait for their time";
    EXPECT_FALSE(r->finish());
    // The duration is cut down to whole milliseconds, so 10 ms are added to be past the last word
    // and the finish.
    advance(std::chrono::milliseconds(int64_t(decoded->duration * 1000) + 10));
    EXPECT_EQ(r->ranges(), (std::vector<TTSRange>{{0, 5}, {6, 4}, {11, 5}}));
    ASSERT_TRUE(r->finish());
    EXPECT_TRUE(r->finish()->success);
}

TEST_F(TTSSynthesizerTest, OnlyTheNewestUtteranceFilesAreKept) {
    auto real = TTSSynthesizer::create(TTSBackend::EspeakNG);
    // 65 files are written and only the first is gone afterwards, so 64 are kept. The list of
    // utterances is not trimmed with them: an old entry can name a file that no longer exists.
    for (int i = 0; i < 65; ++i) {
        real->startSpeakingString("a");
        drain();
    }
    auto said = recordedUtterances();
    ASSERT_EQ(said.size(), 65u);
    EXPECT_FALSE(std::filesystem::exists(root::path(said.front().wavPath)));
    EXPECT_TRUE(std::filesystem::exists(root::path(said[1].wavPath)));
    EXPECT_TRUE(std::filesystem::exists(root::path(said.back().wavPath)));
}

}  // namespace
}  // namespace kestros::audio
