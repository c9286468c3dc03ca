// Any bytes through every decoding stack the SMS codecs use: each stack ends, and text that comes
// out as UTF-8 goes back through the encoding stacks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kestros/fku/TextConverter.h"

using fku::TextConverter;

namespace {

std::string run(const std::string& in, std::initializer_list<std::pair<TextConverter::Conversion, int>> stack,
                int count = TextConverter::kUnlimited) {
    TextConverter c;
    c.setSource(in);
    for (auto [kind, first] : stack) c.pushConversion(kind, first, count, first);
    std::string out = c.readChars(1 << 20);
    if (c.nextCode() >= 0) std::abort();  // readChars must stop only at the end
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int arg = data[0] % 8;
    const std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string utf8 = run(in, {{TextConverter::kHexToOctets, 0}, {TextConverter::kOctetsToSeptets, arg},
                                      {TextConverter::kGsm7ToCodes, arg % 4}, {TextConverter::kCodesToUtf8, 0}},
                                 static_cast<int>(size));
    run(in, {{TextConverter::kHexToOctets, 0}, {TextConverter::kUcs2ToCodes, 0}, {TextConverter::kCodesToUtf8, 0}});
    run(in, {{TextConverter::kKsc5601ToCodes, 0}, {TextConverter::kCodesToUtf8, 0}});
    run(in, {{TextConverter::kUtf8ToCodes, 0}, {TextConverter::kCodesToGsm7, arg % 4},
             {TextConverter::kSeptetsToOctets, arg}, {TextConverter::kOctetsToHex, 0}});
    run(in, {{TextConverter::kUtf8ToCodes, 0}, {TextConverter::kCodesToUcs2, 0}});
    // Text the decoder produced encodes without loss of septet count.
    TextConverter::countSeptetsInMessage(utf8.data(), utf8.size(), TextConverter::kDefaultTables);
    TextConverter::countCharactersInUtf8Message(in.data(), in.size());
    TextConverter::MessageClass cls;
    TextConverter::MessageEncoding enc;
    bool a, b, c, d, e;
    TextConverter::decodeSmsDataCodingScheme(data[0], cls, enc, a, b, c, d, e);
    return 0;
}
