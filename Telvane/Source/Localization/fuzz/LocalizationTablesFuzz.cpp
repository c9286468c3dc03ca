// The localization tables as a carrier bundle ships them, with the preferred languages the user
// chose. Input: the first line is the comma-separated language list (it also names the bundle's
// ".lproj" folders), the rest is the "carrier.strings" table put in each of them. The handler
// loads, caches and looks up whatever it finds; a bad table is a logged miss.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/Localization/LocalizationHandler.h"
#include "Telvane/Source/Localization/PrimaryLanguage.h"
#include "Telvane/Source/fuzz/FuzzDevice.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/bundle/StringsTable.h"
#include "kestros/plist/Value.h"

namespace {

using kestros::plist::Value;
namespace fs = std::filesystem;

constexpr size_t kMaxLanguages = 4;
constexpr size_t kMaxLookups = 16;

std::vector<std::string> splitLanguages(std::string_view line) {
    std::vector<std::string> out;
    while (out.size() < kMaxLanguages) {
        const size_t comma = line.find(',');
        out.emplace_back(line.substr(0, comma));
        if (comma == std::string_view::npos) break;
        line.remove_prefix(comma + 1);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& device = telvane::fuzz::FuzzDevice::instance();
    static std::shared_ptr<LocalizationHandler> handler = [] {
        auto h = LocalizationHandler::instance();
        telvane::fuzz::FuzzDevice::instance().drain();
        return h;
    }();

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nl = input.find('\n');
    const std::string_view languageLine = input.substr(0, std::min<size_t>(nl, 256));
    const std::string_view table = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
    const std::vector<std::string> languages = splitLanguages(languageLine);

    // The language list as the preferences hand it over.
    std::vector<Value> list(languages.begin(), languages.end());
    (void)primaryLanguageOf(Value::array(std::move(list)));
    for (const auto& l : languages) (void)canonicalLanguageIdentifier(l);
    kestros::bundle::setPreferredLanguages(languages);

    // A fresh default bundle holding the table in each named localization.
    const fs::path bundle = CarrierBundleHandler::instance().getDefaultBundleDirectory();
    std::error_code ec;
    fs::remove_all(bundle, ec);
    for (const auto& l : languages) {
        if (!isSafeBundleFileName(l)) continue;
        device.writeFile(bundle / (l + ".lproj") / "carrier.strings", table.data(), table.size());
    }
    event::carrier::default_bundle_setup(BundleChangeType::kBundleChangeTypeUpdate);
    device.drain();

    // Looks up the keys the table defines (when it parses) and a few it may not. With "en" among
    // the folders a localization is always chosen, so the reloaded table must answer every key.
    const bool english = std::find(languages.begin(), languages.end(), "en") != languages.end();
    std::vector<std::string> keys = {"GREETING", "MISSING", ""};
    if (auto parsed = kestros::bundle::parseStringsTable(table)) {
        for (const auto& [k, v] : *parsed) {
            if (keys.size() >= kMaxLookups) break;
            keys.push_back(k);
            if (english && handler->copyCarrierLocalizedString("carrier", k, false) != v) {
                std::fprintf(stderr, "localization: key '%s' does not give its text from the table\n", k.c_str());
                std::abort();
            }
        }
    }
    kestros::plist::Dictionary inner;
    kestros::plist::Dictionary outer;
    for (size_t i = 0; i < keys.size(); ++i) {
        (void)handler->copyCarrierLocalizedString("carrier", keys[i], i % 2 == 0);
        (void)handler->copyLocalizedString(std::string("carrier"), keys[i], std::string("fallback"));
        inner.set("k" + std::to_string(i), Value(keys[i]));
        outer.set("v" + std::to_string(i), Value(keys[i]));
    }
    outer.set("nested", std::move(inner).freeze());
    outer.set("count", Value(int64_t(3)));
    (void)handler->copyCarrierLocalizedDictionary("carrier", std::move(outer).freeze(), true);
    (void)handler->getCachedTableCount();
    device.drain();
    return 0;
}
