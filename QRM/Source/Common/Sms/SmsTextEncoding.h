#pragma once
// The text encodings an outgoing SMS can be written in.
#include <cstdint>

namespace sms {
enum class TextEncoding : int32_t {
    kGsm7 = 0,
    kUnicode = 1,
    kKorean = 2,
    kISOLatin1 = 3,
    kBinary = 4,
    kISOLatin5 = 5,
    kISOLatinGreek = 6,
    k7BitAscii = 7,
    kBestGuess = 8,
};
}  // namespace sms
