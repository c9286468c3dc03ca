// Visual formats of any bytes, installed and solved: parsing never crashes, and whatever it makes
// lays out to finite frames with sizes of at least zero.
// Byte 0: the format options (alignment and direction); byte 1: the host's width; then the format
// over the views "a", "b", "c" (c outside the host) and the metrics "m" and "REQ".

#include <cmath>

#include "FuzzSupport.h"
#include "kestros/ui/LayoutConstraint.h"
#include "kestros/ui/View.h"

using namespace kestros;
using namespace kestros::ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::temporaryRoot();
    if (size < 2 || size > 1024) return 0;
    uint32_t options = (uint32_t(data[0] & 0x0F) << 1) | (uint32_t(data[0] >> 6) << 16);
    auto host = View::create({0, 0, double(data[1]), 100});
    auto a = View::create({1, 2, 3, 4});
    auto b = View::create({10, 10, 10, 10});
    auto c = View::create({0, 0, 5, 5});
    host->addSubview(a);
    a->addSubview(b);
    for (const auto& v : {a, b, c}) setTranslatesAutoresizingMaskIntoConstraints(v, false);
    LayoutViews views{{"a", a}, {"b", b}, {"c", c}};
    LayoutMetrics metrics{{"m", 8}, {"REQ", 999}};
    auto made = constraintsWithVisualFormat(fuzz::text(data + 2, size - 2), options, metrics, views);
    if (!made) return 0;
    addConstraints(host, *made);
    host->layoutIfNeeded();
    for (const auto& v : {a, b, c}) {
        Rect f = v->frame();
        if (!std::isfinite(f.origin.x) || !std::isfinite(f.origin.y) || !std::isfinite(f.size.width) ||
            !std::isfinite(f.size.height))
            fuzz::fail("a solved frame is not finite");
        if (f.size.width < -1e-6 || f.size.height < -1e-6) fuzz::fail("a solved size is negative");
    }
    if (host->frame() != Rect(0, 0, double(data[1]), 100)) fuzz::fail("the host moved");
    return 0;
}
