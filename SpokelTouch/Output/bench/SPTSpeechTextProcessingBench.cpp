// Speech text processing per 1,000-character utterance: the normal-text pipeline (punctuation,
// addresses, dates, times, telephone numbers, emoji, pauses) on mixed prose with the tables of the
// screen reader's bundle (or none when the bundle is not found), and the literal path per letter.

#include <benchmark/benchmark.h>

#include "SpokelTouch/Output/SPTOutputAction.h"
#include "SpokelTouch/Output/SPTSpeechTextProcessing.h"

namespace {

using namespace spokeltouch;

// About 1,000 characters of the kinds of text the screen reader reads.
std::string utterance() {
    const std::string pieces[] = {
        "Meeting moved to 10:30, room 4.B. ",
        "Call 555 123 4567 or mail ann@example.org! ",
        "Invoice 2015-12-15: $5/6 paid... ",
        "Visit www.example.com today? ",
        "U.S.A. trip, 3.5 days & nights :-) ",
        "Router 192.168.1.10 is up. ",
        "Score: 25\xC2\xB0 outside \xF0\x9F\x98\x80 now.\n\n",
    };
    std::string out;
    for (size_t i = 0; out.size() < 1000; ++i) out += pieces[i % std::size(pieces)];
    out.resize(1000);
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    return out;
}

SPTSpeechTextProcessing& processor() {
    static SPTSpeechTextProcessing* text = [] {
        auto* t = new SPTSpeechTextProcessing();
        t->loadBundleTables();
        t->initializePunctuationData();
        return t;
    }();
    return *text;
}

void BM_NormalText1000(benchmark::State& state) {
    const std::string text = utterance();
    auto& p = processor();
    for (auto _ : state) {
        auto action = SPTOutputAction::initWithString(text);
        p.speakAsNormalText(action, std::string("en-US"));
        benchmark::DoNotOptimize(action->string());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NormalText1000);

void BM_NormalText1000AllPunctuation(benchmark::State& state) {
    const std::string text = utterance();
    auto& p = processor();
    for (auto _ : state) {
        auto action = SPTOutputAction::initWithString(text);
        action->setObject(int64_t{3}, SPTOutputVariantPunctuationLevel);
        p.speakAsNormalText(action, std::string("en-US"));
        benchmark::DoNotOptimize(action->string());
    }
}
BENCHMARK(BM_NormalText1000AllPunctuation);

void BM_LiteralLetter(benchmark::State& state) {
    auto& p = processor();
    for (auto _ : state) {
        auto action = SPTOutputAction::initWithString(".");
        p.speakAsLiteralText(action, std::string("en-US"));
        benchmark::DoNotOptimize(action->string());
    }
}
BENCHMARK(BM_LiteralLetter);

}  // namespace

BENCHMARK_MAIN();
