#include "kestros/fku/Strings.h"

namespace kestros::fku {

std::vector<std::string> tokenize(std::string_view text, std::string_view separators, size_t maxTokens) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        if (maxTokens != 0 && out.size() + 1 == maxTokens) {
            out.emplace_back(text.substr(start));
            break;
        }
        size_t pos = separators.empty() ? std::string_view::npos : text.find_first_of(separators, start);
        if (pos == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            break;
        }
        out.emplace_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    return out;
}

std::string formatHex(std::span<const uint8_t> bytes, size_t maxBytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    size_t n = std::min(bytes.size(), maxBytes);
    std::string out;
    out.reserve(n * 3 + 24);
    for (size_t i = 0; i < n; ++i) {
        if (i) out.push_back(' ');
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0xF]);
    }
    if (n < bytes.size()) out += " ... (" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

std::string formatHex(const void* data, size_t length, size_t maxBytes) {
    if (!data) return {};
    return formatHex(std::span<const uint8_t>(static_cast<const uint8_t*>(data), length), maxBytes);
}

}  // namespace kestros::fku
