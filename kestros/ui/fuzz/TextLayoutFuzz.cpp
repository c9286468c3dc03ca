// Text layout of any bytes (notification bodies, names, messages come from outside): it never
// crashes, keeps to the line limit, and gives finite geometry and valid UTF-8 lines.
// Byte 0: break mode and line limit; byte 1: width; byte 2: font size; then the text, where a
// 0x1E byte starts a run in another font (bold, light, monospaced digits, monospaced); every
// other such run also carries a paragraph style made from bytes 1 and 2.

#include <cmath>

#include "FuzzSupport.h"
#include "kestros/base/Strings.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/Text.h"

using namespace kestros;
using namespace kestros::ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::temporaryRoot();
    if (size < 3 || size > 4096) return 0;
    text::LayoutOptions o;
    o.lineBreakMode = LineBreakMode(data[0] % 6);
    o.maxLines = (data[0] / 6) % 4;
    o.direction = text::WritingDirection((data[0] / 24) % 3);
    o.maxWidth = data[1] / 2.0;
    o.font = Font::system(1 + data[2] % 40);
    const Font others[] = {Font::system(o.font.size, FontWeight::Bold), Font::system(o.font.size * 1.5, FontWeight::Light),
                           Font::monospacedDigitSystem(o.font.size), Font::monospaced(o.font.size)};
    AttributedString s;
    std::string_view rest = fuzz::text(data + 3, size - 3);
    // The size adjustment for the text's scripts reads the same bytes.
    if (adjustedFontForScripts(rest, o.font, ~0u, 1.5).size < o.font.size) fuzz::fail("script adjustment shrank the font");
    for (int run = 0;; ++run) {
        size_t cut = rest.find('\x1e');
        TextAttributes a;
        if (run > 0) a.font = others[size_t(run) % 4];
        if (run % 2 == 1) a.paragraphStyle = ParagraphStyle{(data[1] % 9) * 0.4 - 0.4, double(data[2]) - 40};
        s.append(std::string(rest.substr(0, cut)), a);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    auto l = text::layout(s, o);
    if (o.maxLines > 0 && l.lines.size() > size_t(o.maxLines)) fuzz::fail("more lines than the limit");
    if (!std::isfinite(l.size.width) || !std::isfinite(l.size.height) || l.size.width < 0) fuzz::fail("bad size");
    double below = 0;
    for (const auto& line : l.lines) {
        if (!strings::isValidUtf8(line.text)) fuzz::fail("line text is not UTF-8");
        if (!std::isfinite(line.top) || !std::isfinite(line.baseline) || line.top < below - 1e-9)
            fuzz::fail("lines overlap or have no place");
        below = line.top + line.height;
        for (const auto& run : line.runs)
            for (const auto& g : run.glyphs)
                if (!std::isfinite(g.x) || !std::isfinite(g.y)) fuzz::fail("glyph position not finite");
    }
    return 0;
}
