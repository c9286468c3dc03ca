/*
 * Turns a hexadecimal text into an opaque colour. The text is cut into three two-digit components,
 * each is scanned and divided by 255, and a wrong length or a bad digit gives black.
 */
#include "PeltoDiagnostics/Views/UIColorHexColor.h"

#include <optional>
#include <string>

namespace diagnostics {

namespace {

std::optional<unsigned> hexDigit(char c) {
    if (c >= '0' && c <= '9') return unsigned(c - '0');
    if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
    return std::nullopt;
}

// One component's digits as an unsigned hexadecimal number; every digit must be one.
std::optional<unsigned> scanComponent(std::string_view digits) {
    unsigned v = 0;
    for (char c : digits) {
        auto d = hexDigit(c);
        if (!d) return std::nullopt;
        // For "7f" this gives 7, then 7 * 16 + 15 = 127.
        v = v * 16 + *d;
    }
    return v;
}

}  // namespace

kestros::ui::Color colorWithHexValue(std::string_view text) {
    const kestros::ui::Color fallback = kestros::ui::Color::black();
    // Drops one '#' at most: "##fff" keeps four characters and so ends up black.
    if (text.size() >= 2 && text.front() == '#') text.remove_prefix(1);
    std::string r, g, b;
    if (text.size() == 3) {
        // In the short form each digit is doubled, so "f80" means the same as "ff8800".
        r = std::string(2, text[0]);
        g = std::string(2, text[1]);
        b = std::string(2, text[2]);
    } else if (text.size() == 6) {
        r = std::string(text.substr(0, 2));
        g = std::string(text.substr(2, 2));
        b = std::string(text.substr(4, 2));
    } else {
        return fallback;
    }
    auto red = scanComponent(r), green = scanComponent(g), blue = scanComponent(b);
    if (!red || !green || !blue) return fallback;
    return kestros::ui::Color::rgb(*red / 255.0, *green / 255.0, *blue / 255.0, 1);
}

}  // namespace diagnostics
