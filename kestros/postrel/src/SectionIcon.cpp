/*
 * Picks the icon variant whose format number lies closest to the wanted one, preferring larger
 * over smaller.
 */
#include "kestros/postrel/SectionIcon.h"

namespace kestros::postrel {

// With formats 2, 5 and 9, asking for 4 gives 5 and asking for 10 gives 9. The result is null
// without variants; otherwise it points into the list and must not outlive it.
const PSTSectionIconVariant* PSTSectionIcon::bestVariantForFormat(int64_t format) const {
    const PSTSectionIconVariant* above = nullptr;
    const PSTSectionIconVariant* below = nullptr;
    for (const auto& v : variants) {
        if (v.format == format) return &v;
        if (v.format > format && (!above || v.format < above->format)) above = &v;
        if (v.format < format && (!below || v.format > below->format)) below = &v;
    }
    return above ? above : below;
}

}  // namespace kestros::postrel
