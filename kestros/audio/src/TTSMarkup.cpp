/*
 * Splits text with embedded speech markup into steps, each a word, a spelled-out character or a
 * pause. The steps from parse are then grouped by segments and timed by assignFakeDurations.
 * Positions are kept in two measures at once, bytes into the UTF-8 text and UTF-16 units for the
 * reported ranges, so whatever consumes text must advance both. Markup produces no words but still
 * counts towards the offsets, which therefore refer to the original text.
 */
#include "TTSMarkup.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace kestros::audio::tts {

namespace {

// Decodes one code point at i: its byte length and UTF-16 length. A malformed byte counts as one
// unit of each, so that offsets still move forward.
struct CodePoint {
    uint32_t value = 0;
    size_t bytes = 1;
    size_t utf16 = 1;
};

// Needs i < s.size(). The cont check is bounded, so a sequence cut off by the end of the text
// falls through to the malformed case. For example, C3 A9 gives 3 << 6 | 0x29 = 0xE9, two bytes
// and one UTF-16 unit.
CodePoint decode(std::string_view s, size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    if (b < 0x80) return {b, 1, 1};
    if ((b & 0xE0) == 0xC0 && cont(1)) return {uint32_t(b & 0x1F) << 6 | (s[i + 1] & 0x3F), 2, 1};
    if ((b & 0xF0) == 0xE0 && cont(1) && cont(2))
        return {uint32_t(b & 0x0F) << 12 | uint32_t(s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F), 3, 1};
    // Four-byte sequences need a surrogate pair in UTF-16, hence 2 units: F0 9F 98 80 gives
    // 0x1F600.
    if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3))
        return {uint32_t(b & 0x07) << 18 | uint32_t(s[i + 1] & 0x3F) << 12 | uint32_t(s[i + 2] & 0x3F) << 6 |
                    (s[i + 3] & 0x3F),
                4, 2};
    return {0xFFFD, 1, 1};
}

// Every control character up to 0x20 counts as space, tabs and line breaks included, and so does
// the zero-width space 0x200B.
bool isSpace(uint32_t c) {
    return c <= 0x20 || c == 0x7F || c == 0x85 || c == 0xA0 || (c >= 0x2000 && c <= 0x200B) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool startsWith(std::string_view s, size_t i, std::string_view what) { return s.substr(i, what.size()) == what; }

}  // namespace

// The two spelling commands ("\x1B\\tn=spell\\" and "\x1B\\tn=normal\\") at i, with their length.
struct SpellingMode {
    bool spelling;
    size_t length;
};
std::optional<SpellingMode> spellingCommand(std::string_view s, size_t i) {
    for (auto [command, spelling] : {std::pair<std::string_view, bool>{"\x1B\\tn=spell\\", true},
                                     std::pair<std::string_view, bool>{"\x1B\\tn=normal\\", false}})
        if (startsWith(s, i, command)) return SpellingMode{spelling, command.size()};
    return std::nullopt;
}

size_t codePointCount(std::string_view utf8) {
    size_t n = 0;
    for (size_t i = 0; i < utf8.size(); i += decode(utf8, i).bytes) ++n;
    return n;
}

std::vector<Step> parse(std::string_view text) {
    std::vector<Step> steps;
    bool spelling = false;
    std::optional<Step> word;
    auto endWord = [&] {
        if (word) steps.push_back(*word);
        word.reset();
    };
    size_t i = 0;
    uint64_t u16 = 0;
    while (i < text.size()) {
        if (text[i] == '\x1B') {
            endWord();
            // If no command matches, only the escape byte is dropped and what follows is read as
            // text. At least one byte is consumed, so the loop moves on.
            size_t used = 1;
            if (startsWith(text, i, "\x1B\\pause=")) {
                size_t j = i + 8;
                int ms = 0, digits = 0;
                // Four digits at most keep the pause within 9999 ms. A fifth digit makes the test
                // for the closing backslash fail, so no pause is made.
                while (j < text.size() && digits < 4 && text[j] >= '0' && text[j] <= '9') {
                    ms = ms * 10 + (text[j] - '0');
                    ++j;
                    ++digits;
                }
                if (digits > 0 && j < text.size() && text[j] == '\\') {
                    ++j;
                    // One space after the command is consumed with it.
                    if (j < text.size() && text[j] == ' ') ++j;
                    Step pause;
                    pause.pauseMilliseconds = ms;
                    pause.byteOffset = i;
                    steps.push_back(pause);
                    used = j - i;
                }
            } else if (auto mode = spellingCommand(text, i)) {
                spelling = mode->spelling;
                used = mode->length;
            } else if (startsWith(text, i, "\x1B\\")) {
                // Another command of the markup: interpreted as nothing, never read out.
                size_t close = text.find('\\', i + 2);
                // The closing backslash must lie within 64 bytes and before any other escape, so a
                // stray opening cannot swallow a long stretch of text or the next command.
                if (close != std::string_view::npos && close - i <= 64 && text.substr(i + 1, close - i).find('\x1B') == std::string_view::npos)
                    used = close - i + 1;
            }
            i += used;
            u16 += used;  // every command byte is ASCII
            continue;
        }
        // Any closed [[...]] block is left out of the speech, but only the two char commands
        // change the mode. Without a closing ]] the brackets are ordinary text.
        if (startsWith(text, i, "[[")) {
            size_t close = text.find("]]", i + 2);
            if (close != std::string_view::npos) {
                endWord();
                std::string_view body = text.substr(i + 2, close - i - 2);
                while (!body.empty() && body.front() == ' ') body.remove_prefix(1);
                while (!body.empty() && body.back() == ' ') body.remove_suffix(1);
                if (body == "char ltrl") spelling = true;
                else if (body == "char norm") spelling = false;
                u16 += codePointCount(text.substr(i, close + 2 - i));  // ASCII in practice
                i = close + 2;
                continue;
            }
        }
        CodePoint cp = decode(text, i);
        if (isSpace(cp.value)) {
            endWord();
        } else if (spelling) {
            endWord();
            Step letter;
            letter.range = TTSRange{u16, cp.utf16};
            letter.byteOffset = i;
            letter.byteLength = cp.bytes;
            letter.spelled = true;
            steps.push_back(letter);
        } else if (word) {
            // The range is set whenever a word is opened, so it can be dereferenced. Punctuation
            // is not space and stays part of its word.
            word->range->length += cp.utf16;
            word->byteLength += cp.bytes;
        } else {
            word = Step{};
            word->range = TTSRange{u16, cp.utf16};
            word->byteOffset = i;
            word->byteLength = cp.bytes;
        }
        i += cp.bytes;
        u16 += cp.utf16;
    }
    // Text that does not end in a space or a command still has its last word open.
    endWord();
    return steps;
}

// Adjacent words share a segment, while each spelled character and each pause gets its own. Two
// words, a 250 ms pause, two spelled letters and a word give five segments, with step indexes 0 1,
// none, 3, 4 and 5.
std::vector<Segment> segments(const std::vector<Step>& steps) {
    std::vector<Segment> out;
    for (size_t k = 0; k < steps.size(); ++k) {
        const auto& s = steps[k];
        if (!s.range) {
            // A zero pause makes no segment, so the words on either side of it stay together.
            if (s.pauseMilliseconds > 0) out.push_back({s.pauseMilliseconds, {}});
            continue;
        }
        // The order of these tests matters: back() is only valid once out, and then stepIndexes,
        // is known not to be empty.
        if (s.spelled || out.empty() || out.back().pauseMilliseconds || out.back().stepIndexes.empty() ||
            steps[out.back().stepIndexes.back()].spelled) {
            out.push_back({0, {k}});
        } else {
            out.back().stepIndexes.push_back(k);
        }
    }
    return out;
}

void assignFakeDurations(std::vector<Step>& steps, float rate) {
    // A rate of 0.5 gives a scale of 1, so a five-unit word lasts 0.1 + 0.25 = 0.35 s; at rate 1
    // it lasts half that. The floor of 0.05 avoids dividing by zero and caps the scale at 10.
    // Pauses ignore the rate.
    double scale = 0.5 / std::max(0.05f, rate);
    for (auto& s : steps) {
        if (s.range) s.seconds = (0.1 + 0.05 * double(s.range->length)) * scale;
        else s.seconds = s.pauseMilliseconds / 1000.0;
    }
}

}  // namespace kestros::audio::tts
