// The glance settings file as the companion's sync leaves it: any bytes give settings or an
// error; every definition kept has its identifiers, and writing the settings back reads the same.
#include <set>
#include <string_view>

#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/wlx/GlanceSettingsStore.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto parsed = wlx::GlanceSettings::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    std::set<std::string> ids;
    for (auto& d : parsed->definitions) {
        if (d.glanceIdentifier.empty() || d.glanceBundleIdentifier.empty()) fuzz::fail("definition without identifiers");
        if (!ids.insert(d.glanceIdentifier).second) fuzz::fail("two definitions of one glance kept");
    }
    auto bytes = plist::encodeXml(parsed->toValue());
    if (!bytes) fuzz::fail("settings do not encode:", bytes.error().localizedDescription());
    auto again = wlx::GlanceSettings::parse(*bytes);
    if (!again || again->definitions.size() != parsed->definitions.size() ||
        again->selectedGlanceIdentifier != parsed->selectedGlanceIdentifier)
        fuzz::fail("settings written back read differently");
    return 0;
}
