// The complication settings as the companion's preference sync leaves them: any bytes that decode
// give a set of apps, each one named by an active definition, never a crash.
#include <string_view>

#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/wlx/ComplicationSettings.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto decoded = plist::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!decoded) return 0;
    const plist::Value* definitions = decoded->isDictionary() ? decoded->get(wlx::kComplicationDefinitionsKey) : &*decoded;
    if (!definitions) return 0;
    auto apps = wlx::activeComplicationApplicationBundleIdentifiers(*definitions);
    for (const auto& app : apps) {
        if (app.empty()) fuzz::fail("an app without a name");
        bool named = false;
        for (const auto& entry : definitions->elements())
            named = named || (entry.isDictionary() && entry.getBool(wlx::kComplicationActiveKey) == std::optional<bool>(true) &&
                              entry.getString(wlx::kComplicationAppIdentifierKey) == std::optional<std::string>(app));
        if (!named) fuzz::fail("an app no active definition names:", app);
    }
    return 0;
}
