/*
 * Steps time with advance() and checks, as a list of event strings, what the reverse geocode
 * provider announces and when it sends a request to the map service. Each test starts with a
 * two-town fixture file, a service that answers after 100 ms and one recording observer. The
 * provider waits 500 ms before it sends, so a forced update at 0 ms is sent at 500 ms and answered
 * at 600 ms; most of the steps below are placed around those two moments. The service is a shared
 * object, so tickets are counted as a difference from an earlier reading.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "PeltoMaps/Browsing/PeltoReverseGeocodeProvider.h"
#include "kestros/maps/MapService.h"
#include "kestros/maps/ServiceFixture.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace peltomaps {
namespace {

using namespace std::chrono_literals;
namespace km = kestros::maps;

// Two invented towns 40 km apart in one region.
constexpr char kFixture[] = R"({
  "places": [
    {"muid": 501, "name": "Kivisilta Square", "latitude": 61.5000, "longitude": 23.8000,
     "address": {"Street": "1 Torikatu", "City": "Kivisilta", "State": "Harjumaa", "Country": "Valkonia"}},
    {"muid": 502, "name": "Lammi Pier", "latitude": 61.8600, "longitude": 23.8000,
     "address": {"Street": "9 Rantatie", "City": "Lammi", "State": "Harjumaa", "Country": "Valkonia"}}
  ],
  "reverseGeocodeRadius": 2000
})";

// The first two must stay equal to the coordinates in the fixture. They differ by 0.36 degrees of
// latitude, about 40 km, so a 5 km rectangle around one town does not reach the other. The third
// is far from both and stands for an area without a place.
constexpr km::Coordinate kKivisilta{61.5000, 23.8000};
constexpr km::Coordinate kLammi{61.8600, 23.8000};
constexpr km::Coordinate kNowhere{10.0, -40.0};

// Writes both callbacks into one list, so a test checks their order as well as their content. The
// type is kept as its number: 3 for a forced update, 2 for one caused by a move.
struct Recorder : PeltoReverseGeocodeObserver {
    std::vector<std::string> events;
    void reverseGeocodeProviderStartedGeocodeType(PeltoReverseGeocodeProvider&, uint32_t type) override {
        events.push_back("started " + std::to_string(type));
    }
    void reverseGeocodeProviderGeocodedTitle(PeltoReverseGeocodeProvider&, const std::optional<std::string>& title) override {
        events.push_back("title " + title.value_or("<none>"));
    }
};

// A visible rectangle centred on c that is about `metres` wide.
km::MapRect rectAround(km::Coordinate c, double metres) {
    // Map points stretch with latitude, so the metres are divided by the cosine. At 61.5 degrees
    // the cosine is about 0.477, and 5,000 m takes as many units as roughly 10,480 m would at the
    // equator.
    const auto center = km::mapPointForCoordinate(c);
    const double unitsPerMetre = km::kWorldSize / 40'075'016.686 / std::cos(c.latitude * std::numbers::pi / 180.0);
    const double w = metres * unitsPerMetre;
    return km::MapRect{{center.x - w / 2, center.y - w / 2}, {w, w}};
}

class ReverseGeocodeProviderTest : public kestros::testing::DeviceTest {
protected:
    // The fixture is in place before the provider exists, so no request can go out without it. A
    // failed ASSERT here ends the set-up, and the test body is then not run. The 100 ms answer
    // delay leaves a gap in which a request is sent but not yet answered.
    void SetUp() override {
        DeviceTest::SetUp();
        const auto path = kestros::root::path(km::kMapServiceFixturePath);
        ASSERT_TRUE(kestros::root::createDirectories(path.parent_path()));
        ASSERT_TRUE(kestros::root::writeFileAtomically(path, kFixture));
        km::MapService::sharedService().setAnswerDelay(100ms);
        provider = PeltoReverseGeocodeProvider::create();
        recorder = std::make_shared<Recorder>();
        provider->addObserver(recorder);
    }

    std::shared_ptr<PeltoReverseGeocodeProvider> provider;
    std::shared_ptr<Recorder> recorder;
};

TEST_F(ReverseGeocodeProviderTest, ForcedUpdateAnnouncesTypeThreeAndAsksHalfASecondLater) {
    provider->updateWithCenterCoordinate(kKivisilta, rectAround(kKivisilta, 5'000), true);
    // The start is announced inside the update call, before any time has passed.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"started 3"}));
    const size_t before = km::MapService::sharedService().submittedTicketCount();
    // Stopping at 499 ms and then adding 1 ms pins the delay to 500 ms from both sides.
    advance(499ms);
    EXPECT_EQ(km::MapService::sharedService().submittedTicketCount(), before);
    advance(1ms);
    EXPECT_EQ(km::MapService::sharedService().submittedTicketCount(), before + 1);
    advance(100ms);  // the service's answer
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"started 3", "title Kivisilta"}));
    EXPECT_FALSE(provider->hasPendingRequest());
}

TEST_F(ReverseGeocodeProviderTest, ANewRequestWithinTheDelayReplacesTheWaitingOne) {
    provider->updateWithCenterCoordinate(kKivisilta, rectAround(kKivisilta, 5'000), true);
    advance(300ms);
    // The second update restarts the wait: it comes at 300 ms, so the request is due at 800 ms.
    // The check at 799 ms would see a ticket if the first update's timer, due at 500 ms, were
    // still running.
    provider->updateWithCenterCoordinate(kLammi, rectAround(kLammi, 5'000), false);
    const size_t before = km::MapService::sharedService().submittedTicketCount();
    advance(499ms);
    EXPECT_EQ(km::MapService::sharedService().submittedTicketCount(), before);
    advance(1ms);
    EXPECT_EQ(km::MapService::sharedService().submittedTicketCount(), before + 1);
    advance(1s);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"started 3", "started 2", "title Lammi"}));
}

TEST_F(ReverseGeocodeProviderTest, ANewRequestCancelsOneWaitingForTheService) {
    provider->updateWithCenterCoordinate(kKivisilta, rectAround(kKivisilta, 5'000), true);
    advance(550ms);  // sent, not answered
    // The first request was sent at 500 ms and its answer is due at 600 ms, so this update arrives
    // between the two. The late Kivisilta answer must not show up as a title; the Lammi one comes
    // at 1,150 ms.
    provider->updateWithCenterCoordinate(kLammi, rectAround(kLammi, 5'000), false);
    advance(2s);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"started 3", "started 2", "title Lammi"}));
}

TEST_F(ReverseGeocodeProviderTest, UnforcedUpdatesChooseTheirTypeByMoveAndZoom) {
    // Gives the provider an answer and an area to compare with. Without them the rows below would
    // have no earlier place to stay near.
    provider->updateWithCenterCoordinate(kKivisilta, rectAround(kKivisilta, 5'000), true);
    advance(1s);
    ASSERT_EQ(provider->currentTitle(), std::optional<std::string>("Kivisilta"));

    // The small pan is 0.003 degrees, about 330 m of a 5 km wide view; the large one is 0.05
    // degrees, about 5.6 km, which is more than the whole width.
    struct Case {
        const char* name;
        km::Coordinate center;
        double width;
        uint32_t type;
    } cases[] = {
        {"same place and zoom", kKivisilta, 5'000, PeltoReverseGeocodeTypeNone},
        {"a small pan", {61.5030, 23.8000}, 5'000, PeltoReverseGeocodeTypeNone},
        {"zoomed out to the region", kKivisilta, 200'000, PeltoReverseGeocodeTypeTitleOnly},
        {"a pan by a whole screen", {61.5500, 23.8000}, 5'000, PeltoReverseGeocodeTypeMoved},
    };
    // The loop asks for the type without updating, so the rows are all measured against the same
    // first answer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(provider->geocodeTypeForCenterCoordinate(c.center, rectAround(c.center, c.width)), c.type);
    }

    // The title-only type renames from the last answer at once, without a request.
    const size_t before = km::MapService::sharedService().submittedTicketCount();
    // 200 km lies between the 50 km and 1,000 km limits and gives the state; 5,000 km lies above
    // both and gives the country.
    provider->updateWithCenterCoordinate(kKivisilta, rectAround(kKivisilta, 200'000), false);
    EXPECT_EQ(recorder->events.back(), "title Harjumaa");
    provider->updateWithCenterCoordinate(kKivisilta, rectAround(kKivisilta, 5'000'000), false);
    EXPECT_EQ(recorder->events.back(), "title Valkonia");
    // Waits longer than the 500 ms delay, so a request that had been scheduled by mistake would be
    // counted.
    advance(1s);
    EXPECT_EQ(km::MapService::sharedService().submittedTicketCount(), before);
}

TEST_F(ReverseGeocodeProviderTest, AnAreaWithoutAPlaceOrAFailedRequestGivesNoTitle) {
    provider->updateWithCenterCoordinate(kNowhere, rectAround(kNowhere, 5'000), true);
    advance(1s);
    EXPECT_EQ(recorder->events.back(), "title <none>");
    EXPECT_FALSE(provider->currentTitle());

    km::MapService::sharedService().setOffline(true);
    provider->updateWithCenterCoordinate(kKivisilta, rectAround(kKivisilta, 5'000), true);
    advance(1s);
    EXPECT_EQ(recorder->events.back(), "title <none>");
    km::MapService::sharedService().setOffline(false);

    // Back online, a small pan asks again instead of keeping the default title; while that
    // request runs, further small pans wait for it.
    recorder->events.clear();
    // This is the same small pan that needs no request after a good answer. After a failure there
    // is no title to keep, so it counts as a move and starts type 2.
    const km::Coordinate nudged{61.5030, 23.8000};
    provider->updateWithCenterCoordinate(nudged, rectAround(nudged, 5'000), false);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"started 2"}));
    provider->updateWithCenterCoordinate(kKivisilta, rectAround(kKivisilta, 5'000), false);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"started 2"}));
    advance(1s);
    EXPECT_EQ(recorder->events.back(), "title Kivisilta");
}

TEST_F(ReverseGeocodeProviderTest, AZoomWhileTheRequestRunsNamesTheLevelOfTheLatestArea) {
    // The request is sent at 500 ms and answered at 600 ms; the zoom comes at 200 ms. The title
    // level is therefore taken from the area shown when the answer arrives, not from the one that
    // caused the request.
    provider->updateWithCenterCoordinate(kKivisilta, rectAround(kKivisilta, 5'000), true);
    advance(200ms);
    // Zoomed out to the region before the answer: no new request, the answer names the region.
    provider->updateWithCenterCoordinate(kKivisilta, rectAround(kKivisilta, 200'000), false);
    advance(1s);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"started 3", "title Harjumaa"}));
}

TEST_F(ReverseGeocodeProviderTest, ObserversAreHeldWeaklyAndAddedOnce) {
    // The recorder was already added in the set-up. A second entry would double the count here and
    // the events below.
    provider->addObserver(recorder);
    EXPECT_EQ(provider->observerCount(), 1u);
    provider->updateWithCenterCoordinate(kKivisilta, rectAround(kKivisilta, 5'000), true);
    EXPECT_EQ(recorder->events.size(), 1u);
    provider->removeObserver(recorder.get());
    provider->updateWithCenterCoordinate(kLammi, rectAround(kLammi, 5'000), true);
    EXPECT_EQ(recorder->events.size(), 1u);

    auto other = std::make_shared<Recorder>();
    provider->addObserver(other);
    // Drops the last strong reference. The count falls to 0 without a call to removeObserver, so
    // expired observers are not counted.
    other.reset();
    EXPECT_EQ(provider->observerCount(), 0u);
    advance(1s);  // an answer with the observer gone reaches nobody
}

TEST_F(ReverseGeocodeProviderTest, TheProviderGoneBeforeItsTimerSendsNothing) {
    provider->updateWithCenterCoordinate(kKivisilta, rectAround(kKivisilta, 5'000), true);
    const size_t before = km::MapService::sharedService().submittedTicketCount();
    // Destroys the provider while its 500 ms timer is still waiting; the timer must neither send a
    // request nor touch the provider.
    provider.reset();
    advance(2s);
    EXPECT_EQ(km::MapService::sharedService().submittedTicketCount(), before);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"started 3"}));
}

TEST_F(ReverseGeocodeProviderTest, TitleLevelsFollowTheVisibleWidth) {
    using L = PeltoReverseGeocodeProvider::TitleLevel;
    // 50,000 m still belongs to the lower level and 50,001 m to the next. NaN is neither above nor
    // below any limit and has to end at Country.
    EXPECT_EQ(PeltoReverseGeocodeProvider::titleLevelForVisibleWidth(50'000), L::Locality);
    EXPECT_EQ(PeltoReverseGeocodeProvider::titleLevelForVisibleWidth(50'001), L::AdministrativeArea);
    EXPECT_EQ(PeltoReverseGeocodeProvider::titleLevelForVisibleWidth(1'000'001), L::Country);
    EXPECT_EQ(PeltoReverseGeocodeProvider::titleLevelForVisibleWidth(std::nan("")), L::Country);

    // The title falls back step by step: without an address the place's name is used, with an
    // address that has just a country the country is used even at Locality level, and an empty
    // place gives no title.
    km::GeoMapItem place;
    place.name = "Lone Cabin";
    EXPECT_EQ(PeltoReverseGeocodeProvider::titleForPlace(place, L::Locality), std::optional<std::string>("Lone Cabin"));
    place.address = km::GeoAddress{};
    place.address->country = "Valkonia";
    EXPECT_EQ(PeltoReverseGeocodeProvider::titleForPlace(place, L::Locality), std::optional<std::string>("Valkonia"));
    EXPECT_FALSE(PeltoReverseGeocodeProvider::titleForPlace(km::GeoMapItem{}, L::Country));
}

}  // namespace
}  // namespace peltomaps
