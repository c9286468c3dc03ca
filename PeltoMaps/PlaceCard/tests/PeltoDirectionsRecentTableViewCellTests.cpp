/*
 * Checks the row for a recent route by handing it stored requests and reading its labels back: the
 * title comes from the end waypoint, the detail line from the start waypoint and the image name
 * from the transport type. The fixture builds each request from sample places, so the expected
 * texts are the names of places 7006 and 7002.
 */
#include <gtest/gtest.h>

#include "PeltoMaps/PlaceCard/PeltoDirectionsRecentTableViewCell.h"
#include "PeltoMaps/PlaceCard/tests/PlaceCardTestSupport.h"

namespace peltomaps {
namespace {

namespace km = kestros::maps;

class DirectionsRecentCellTest : public placecardtest::PlaceCardTest {
protected:
    km::StoredRouteRequest route(bool fromCurrentLocation, std::optional<int32_t> transport) {
        km::StoredRouteRequest r;
        km::StoredRouteRequest::Waypoint start, end;
        start.isCurrentLocation = fromCurrentLocation;
        // A start at the current location carries no place, so the flag alone tells the cell where
        // the route began.
        if (!fromCurrentLocation) start.place = km::MapItemStorage(place(7002)->geoMapItem());
        end.place = km::MapItemStorage(place(7006)->geoMapItem());
        r.waypoints = {start, end};
        r.transportType = transport;
        return r;
    }
};

TEST_F(DirectionsRecentCellTest, TheRowNamesTheDestinationAndWhereTheRouteStarted) {
    auto cell = PeltoDirectionsRecentTableViewCell::create("Recent");
    cell->setRouteRequest(route(false, 1));
    EXPECT_EQ(cell->titleLabel()->text(), "Tarnholm Central Station");
    const auto detail = cell->detailLabel()->attributedText();
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->string(), "From Harbour Bean");
    ASSERT_EQ(detail->runs().size(), 2u);
    EXPECT_EQ(detail->runs()[0].attributes.kern, -0.5);
    EXPECT_EQ(detail->runs()[1].text, "Harbour Bean");
    EXPECT_EQ(detail->runs()[1].attributes.color, kestros::ui::Color::whiteColor());
    EXPECT_FALSE(cell->detailLabel()->isHidden());
    EXPECT_TRUE(cell->routeRequest());

    // From the wearer's location: no detail line.
    cell->setRouteRequest(route(true, 2));
    // The same cell still held "From Harbour Bean", so the text has to be cleared as well as
    // hidden.
    EXPECT_EQ(cell->detailLabel()->text(), "");
    EXPECT_TRUE(cell->detailLabel()->isHidden());
}

TEST_F(DirectionsRecentCellTest, TheImageNamesTheTransportType) {
    struct Case {
        int32_t type;
        const char* word;
    } cases[] = {{1, "transit"}, {2, "walking"}, {0, "drive"}, {7, "drive"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const auto name = PeltoDirectionsRecentTableViewCell::imageNameForTransportType(c.type);
        // Only the part before the first hyphen counts; without a hyphen, find gives npos and
        // substr keeps the whole name. Type 7 has no word of its own and falls back to "drive".
        EXPECT_EQ(name.substr(0, name.find('-')), c.word);
    }
}

}  // namespace
}  // namespace peltomaps
