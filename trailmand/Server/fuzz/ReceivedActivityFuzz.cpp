// A received activity is outside input twice: the advertisement a nearby device sends and the
// payload packet it answers a fetch with. Byte 0 picks the advertisement (0: an app's activity
// with flags byte 1 and time byte 2, 1: a web page host, otherwise the next nine bytes as they
// are); the rest is the packet. A packet is taken only when it fits the item's app; whatever
// fails leaves the payload not available.
#include "FuzzSupport.h"
#include "kestros/activity/ActivityHash.h"
#include "kestros/activity/ApplicationRegistry.h"
#include "kestros/activity/TrailmarkInfo.h"
#include "trailmand/Server/PivantaBTLEItem.h"
#include "trailmand/Server/TRKAdvertisementFormat.h"

using namespace kestros;
using namespace trailmand;
namespace act = kestros::activity;

namespace {
constexpr const char* kTeam = "TEAM4ALDER";
constexpr const char* kType = "com.alder.notes.editing";

void registerApps() {
    static bool done = [] {
        act::KRApplicationRegistry::shared().setApplications({
            {"com.alder.notes", kTeam, true, {act::advertisementString(kTeam, kType)}, plist::Value()},
            {act::kDefaultWebBrowserBundleIdentifier, "QUILLTEAM1", true,
             {act::advertisementString("QUILLTEAM1", act::KRActivityTypeBrowsingWeb)}, plist::Value()},
        });
        return true;
    }();
    (void)done;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput || size < 1) return 0;
    fuzz::temporaryRoot();
    registerApps();
    Bytes advertisement;
    size_t used = 1;
    if (data[0] == 0 || data[0] == 1) {
        auto hash = data[0] == 0 ? act::advertisementHash(1, act::advertisementString(kTeam, kType))
                                 : act::advertisementHash(2, "pages.example");
        advertisement = *TRKAdvertisingBytesFromHash(hash);
        advertisement.push_back(size > 1 ? data[1] : 0);
        advertisement.push_back(size > 2 ? data[2] : 0xFF);
        used = std::min<size_t>(size, 3);
    } else {
        used = std::min<size_t>(size, 10);
        advertisement.assign(data + 1, data + used);
    }
    Bytes packet(data + used, data + size);

    act::KRAdvertisement ad{advertisement, act::KRDevice{"5B1D9E72-0C4A-4F3B-9A86-E2D7C15B3F08", "Marrow", "Phone9,1", "", ""},
                            plist::Value::dictionary({})};
    uint8_t optionBits = advertisement.size() >= kTRKAdvertisementLength ? advertisement[7] : 0;
    auto item = PivantaBTLEItem::pivantaBTLEItemWithKRAdvertisement(&ad, optionBits, nullptr, {});
    if (!item) return 0;
    if (!item->activityType()) fuzz::fail("an item without an activity type");
    (void)item->statusString();
    item->updateFromKRAdvertisement(ad);

    auto error = item->applyPayloadPacket(packet);
    if (error && item->payloadAvailable()) fuzz::fail("a payload taken from a refused packet");
    if (!error && !item->payloadAvailable()) fuzz::fail("success without a payload");
    (void)item->statusString();
    return 0;
}
