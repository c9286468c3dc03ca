// Launch status bar entries as installed applications declare them: any property list (any form)
// gives an entry that is a dictionary of the list, or none, for launches with and without URL,
// and an item whose colours are in range.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Whirlex/UI/TileNavigation/WLXLaunchStatusBar.h"
#include "kestros/plist/Serialization.h"

using namespace whirlex;
using namespace kestros;

namespace {
bool inRange(const ui::Color& c) {
    for (double v : {c.red, c.green, c.blue, c.alpha})
        if (!(v >= 0 && v <= 1)) return false;
    return true;
}

void check(const plist::Value& info, const std::optional<std::string>& url) {
    auto entry = WLXFindLaunchStatusBarEntry(info, url);
    if (entry && !entry->isDictionary()) fuzz::fail("an entry that is no dictionary");
    auto item = WLXLaunchStatusBarItemFor(info, entry, "Name");
    if (!inRange(item.titleColor) || !inRange(item.backgroundColor)) fuzz::fail("a colour out of range");
    if (item.backButtonDisabled && !item.showNavigationUI) fuzz::fail("back button disabled without navigation");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    (void)fuzz::temporaryRoot();
    auto info = plist::decode(std::span<const uint8_t>(data, size));
    if (!info) return 0;
    check(*info, std::nullopt);
    check(*info, std::string("maps://home"));
    check(*info, std::string(":"));
    // Every URL the entries name, whole and as a scheme of a longer one.
    std::vector<std::string> urls;
    if (info->isDictionary())
        if (auto entries = info->getArray(kVORMApplicationLaunchStatusBarDataKey))
            for (auto& e : entries->elements())
                if (auto u = e.isDictionary() ? e.getString("VORMLaunchURL") : std::nullopt) urls.push_back(*u);
    for (auto& u : urls) {
        check(*info, u);
        check(*info, u + "://x");
    }
    return 0;
}
