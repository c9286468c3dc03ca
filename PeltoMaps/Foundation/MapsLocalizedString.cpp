/*
 * Looks up the app's texts and fills in their placeholders. The formatter makes one pass from left
 * to right, copying plain characters and replacing a directive only when an argument of the right
 * kind exists. Arguments are checked by their variant type, so a wrong table text can't read a
 * value as something else.
 */
#include "PeltoMaps/Foundation/MapsLocalizedString.h"

#include "kestros/bundle/Bundle.h"

namespace peltomaps {

std::string MapsLocalizedString(std::string_view key) {
    auto bundle = kestros::bundle::Bundle::main();
    if (!bundle) return kMapsLocalizedStringNotFound;
    return bundle->localizedString(key, kMapsLocalizedStringNotFound, "Localizable");
}

namespace {

// The argument of a directive: its position when it names one, else the next in turn.
const MapsFormatArgument* argumentAt(const std::vector<MapsFormatArgument>& arguments, size_t index) {
    return index < arguments.size() ? &arguments[index] : nullptr;
}

}  // namespace

std::string MapsFormat(std::string_view format, const std::vector<MapsFormatArgument>& arguments) {
    std::string out;
    out.reserve(format.size() + 16);
    // Counts only the unnumbered directives that were filled: "%2$@ %@" with "a" and "b" gives "b
    // a".
    size_t next = 0;
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // "%" [digits "$"] ("@" | "ld" | "li" | "lu" | "d" | "i" | "u")
        size_t j = i + 1;
        size_t position = 0;
        bool positional = false;
        size_t digitsEnd = j;
        // At most three digits are read, which keeps the position small. They count only when "$"
        // follows and the position is not 0; otherwise j stays put, so "%5d" matches no directive
        // and is kept.
        while (digitsEnd < format.size() && digitsEnd - j < 3 && format[digitsEnd] >= '0' && format[digitsEnd] <= '9') {
            position = position * 10 + size_t(format[digitsEnd] - '0');
            ++digitsEnd;
        }
        if (digitsEnd > j && digitsEnd < format.size() && format[digitsEnd] == '$' && position > 0) {
            positional = true;
            j = digitsEnd + 1;
        }
        std::string_view rest = format.substr(j);
        size_t length = 0;
        bool wantsText = false;
        if (rest.starts_with("@")) {
            length = 1;
            wantsText = true;
        } else if (rest.starts_with("ld") || rest.starts_with("li") || rest.starts_with("lu")) {
            length = 2;
        } else if (rest.starts_with("d") || rest.starts_with("i") || rest.starts_with("u")) {
            length = 1;
        }
        const size_t index = positional ? position - 1 : next;
        const MapsFormatArgument* argument = length ? argumentAt(arguments, index) : nullptr;
        const bool fits = argument && (wantsText ? std::holds_alternative<std::string>(*argument)
                                                 : std::holds_alternative<int64_t>(*argument));
        // Only the percent sign is copied here, and the following passes copy the rest as plain
        // text. The turn does not advance either: "%d %@" with the single text "x" gives "%d x".
        if (!fits) {
            out += c;
            ++i;
            continue;
        }
        if (wantsText) out += std::get<std::string>(*argument);
        else out += std::to_string(std::get<int64_t>(*argument));
        if (!positional) ++next;
        i = j + length;
    }
    return out;
}

}  // namespace peltomaps
