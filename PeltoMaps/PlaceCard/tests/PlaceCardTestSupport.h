#pragma once

// What the place card's tests share: the app's bundle and the sample map service fixture in a
// fresh device root, places of that fixture as map items, and the wearer's location.

#include <filesystem>
#include <string>

#include "PeltoMaps/Foundation/tests/MapsTestSupport.h"
#include "kestros/location/LocationManager.h"
#include "kestros/maps/MapItem.h"
#include "kestros/maps/MapService.h"
#include "kestros/maps/MapsLocationManager.h"
#include "kestros/maps/ServiceFixture.h"
#include "kestros/maps/UsageLog.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace peltomaps::placecardtest {

// Tarnholm's market square: near every sample place but the lodge in the far north.
inline constexpr double kTarnholmLatitude = 62.1100;
inline constexpr double kTarnholmLongitude = 25.0250;

class PlaceCardTest : public mapstest::MapsTest {
protected:
    void SetUp() override {
        MapsTest::SetUp();
        auto text = kestros::root::readFile(std::filesystem::path(MAPS_FIXTURES_DIR) / "service.json");
        ASSERT_TRUE(text);
        writeFixture(*text);
    }
    void writeFixture(std::string_view text) {
        const auto path = kestros::root::path(kestros::maps::kMapServiceFixturePath);
        ASSERT_TRUE(kestros::root::createDirectories(path.parent_path()));
        ASSERT_TRUE(kestros::root::writeFileAtomically(path, text));
    }
    // A place of the fixture now in the device root.
    kestros::maps::MapItemPtr place(uint64_t muid) {
        auto fixture = kestros::maps::ServiceFixture::load();
        EXPECT_TRUE(fixture);
        if (!fixture) return nullptr;
        const auto* geo = fixture->place(muid);
        EXPECT_NE(geo, nullptr) << muid;
        return geo ? kestros::maps::MapItem::create(*geo) : nullptr;
    }
    // A fix of the wearer, as the shared location manager gets it.
    void wearerAt(double latitude, double longitude, double accuracy = 10, double timestamp = 0) {
        kestros::location::Location fix;
        fix.coordinate = {latitude, longitude};
        fix.horizontalAccuracy = accuracy;
        fix.timestamp = timestamp;
        kestros::maps::MapsLocationManager::sharedLocationManager().receiveLocation(fix);
    }
    void answer() { advance(kestros::maps::MapService::kDefaultAnswerDelay); }
    std::vector<int32_t> usageActions() {
        std::vector<int32_t> out;
        for (const auto& r : kestros::maps::usage::readReports())
            if (r.action) out.push_back(*r.action);
        return out;
    }
};

}  // namespace peltomaps::placecardtest
