/*
 * Replaces {name} placeholders in plain or attributed text with attributed strings looked up by
 * name. Both entry points start from an empty result and hand the text to appendReplacing, which
 * copies literal stretches and splices in the runs of each replacement. Each run is scanned alone,
 * so a placeholder split across two runs stays literal, and inserted text is not scanned again.
 */
#include "kestros/maps/BindingFormat.h"

#include <cctype>

namespace kestros::maps {

namespace {

// Values already in own win, so in nested calls the innermost argument has the highest priority.
ui::TextAttributes filled(ui::TextAttributes own, const ui::TextAttributes& fallback) {
    if (!own.font) own.font = fallback.font;
    if (!own.color) own.color = fallback.color;
    if (!own.kern) own.kern = fallback.kern;
    if (!own.paragraphStyle) own.paragraphStyle = fallback.paragraphStyle;
    return own;
}

bool isNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Appends one run's text to out with its placeholders replaced.
void appendReplacing(ui::AttributedString& out, const std::string& text, const ui::TextAttributes& runAttributes,
                     const BindingReplacements& replacements, const ui::TextAttributes& defaults) {
    size_t literalStart = 0, i = 0;
    while (i < text.size()) {
        if (text[i] != '{') {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < text.size() && isNameCharacter(text[end])) ++end;
        // "{}", an unclosed brace or a foreign character leaves the brace literal. Scanning
        // resumes one character on, so in "{{a}" the second brace still opens a placeholder.
        if (end == i + 1 || end >= text.size() || text[end] != '}') {
            ++i;
            continue;
        }
        auto found = replacements.find(text.substr(i + 1, end - i - 1));
        // literalStart stays put, so an unknown placeholder goes out unchanged with the literal
        // text around it.
        if (found == replacements.end()) {
            i = end + 1;
            continue;
        }
        if (i > literalStart) out.append(text.substr(literalStart, i - literalStart), runAttributes);
        for (const auto& run : found->second.runs())
            out.append(run.text, filled(filled(run.attributes, defaults), runAttributes));
        i = literalStart = end + 1;
    }
    if (literalStart < text.size()) out.append(text.substr(literalStart), runAttributes);
}

}  // namespace

ui::AttributedString attributedStringWithBindingFormat(const std::string& format,
                                                       const BindingReplacements& replacements,
                                                       const ui::TextAttributes& attributes) {
    ui::AttributedString out;
    appendReplacing(out, format, attributes, replacements, {});
    return out;
}

ui::AttributedString attributedStringByApplyingBindingFormatReplacements(
    const ui::AttributedString& text, const BindingReplacements& replacements,
    const ui::TextAttributes& defaultReplacementAttributes) {
    ui::AttributedString out;
    for (const auto& run : text.runs())
        appendReplacing(out, run.text, run.attributes, replacements, defaultReplacementAttributes);
    return out;
}

}  // namespace kestros::maps
