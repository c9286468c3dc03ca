/*
 * Checks the binary encoding of companion route details and status, in both directions. Objects
 * built through setters are encoded with data() and read back with initWithData(), which yields
 * nothing when the bytes are malformed or exceed a cap. Cases the setters cannot express are
 * written as hex text or with pb::Writer, nested records being built from the innermost outwards.
 * The field numbers used there are part of the format: renumbering a field breaks these tests
 * along with stored data. The last test reads recorded byte files from a corpus directory.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "kestros/maps/CompanionRoute.h"
#include "kestros/pb/Wire.h"

namespace kestros::maps {
namespace {

// Turns pairs of hex digits into bytes. Spaces may stand between pairs but not inside one, and an
// odd digit at the end is dropped because the loop needs two characters.
std::vector<uint8_t> hex(std::string_view h) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) {
        if (h[i] == ' ') {
            // Stepping back one and then adding the loop's two moves on by a single character. In
            // "0a0161 0c" the space is at 6, so i becomes 5 and then 7, the start of "0c". A space
            // at index 0 works too, since unsigned arithmetic wraps.
            --i;
            continue;
        }
        out.push_back(uint8_t(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

GeoMapItemStorage place(uint64_t muid, const char* name, double lat, double lng) {
    GeoMapItem g;
    g.muid = muid;
    g.name = name;
    g.center = Coordinate{lat, lng};
    return GeoMapItemStorage(g);
}

// Distance and start index derive from the id, so each step carries different numbers: id 10 gives
// a distance of 1325.5 and a start index of 20.
GeoCompanionStepPtr driveStep(uint32_t id, const char* road, int32_t type, std::vector<GeoJunctionElement> junction) {
    GeoCompanionStep::Fields f;
    f.stepID = id;
    f.roadName = road;
    f.distance = 120.5 * (id + 1);
    f.startCoordinateIndex = id * 2;
    GeoCompanionManeuverStep m;
    m.kind = GeoCompanionManeuverKind::Drive;
    m.maneuverType = type;
    m.junctionType = 1;
    m.junctionElements = std::move(junction);
    m.drivingSide = 0;
    f.maneuverStep = m;
    return std::make_shared<const GeoCompanionStep>(f);
}

// Shared sample for the round trip, truncation and unknown field tests. Its ids start at 10, so an
// id confused with a list index shows up.
GeoCompanionRouteDetails threeStepDrive() {
    GeoCompanionRouteDetails d;
    d.setRouteID(bytesOf("route-ylikorpi"));
    d.setName("Via Ylikorventie");
    d.setCanNavigate(true);
    d.setOrigin(place(811, "Ylikorpi school", 62.40, 25.70));
    d.setDestination(place(812, "Haukilampi hut", 62.42, 25.74));
    // A flat list of latitude and longitude in turn: three points take six numbers.
    d.setCoordinates({62.40, 25.70, 62.41, 25.72, 62.42, 25.74});
    d.setSteps({driveStep(10, "Ylikorventie", 17, {GeoJunctionElement::make(0, 2, 4)}),
                driveStep(11, "Haukilammentie", 1, {GeoJunctionElement::make(-90, 2, 4), GeoJunctionElement::make(45, 1, 0)}),
                driveStep(12, "Majakkapolku", 18, {})});
    return d;
}

TEST(GuidanceRouteWire, DetailsRoundTripKeepsRouteStepsJunctionsAndEnds) {
    const auto d = threeStepDrive();
    const auto back = GeoCompanionRouteDetails::initWithData(d.data());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->routeID(), bytesOf("route-ylikorpi"));
    EXPECT_TRUE(back->canNavigate());
    ASSERT_EQ(back->steps().size(), 3u);
    const uint32_t ids[] = {10, 11, 12};
    const char* roads[] = {"Ylikorventie", "Haukilammentie", "Majakkapolku"};
    for (size_t i = 0; i < 3; ++i) {
        const auto& s = *back->steps()[i];
        EXPECT_TRUE(s.hasStepID());
        EXPECT_EQ(s.stepID(), ids[i]);
        EXPECT_EQ(s.roadName(), roads[i]);
        // Comparing the whole field set also covers members not named in this loop, such as
        // distance and start index.
        EXPECT_EQ(s.fields(), d.steps()[i]->fields());
        EXPECT_TRUE(s.hasDriveStep());
    }
    const auto& junction = back->steps()[1]->maneuverStep()->junctionElements;
    ASSERT_EQ(junction.size(), 2u);
    // A negative angle must come back with its sign.
    EXPECT_EQ(junction[0].angle(), -90);
    EXPECT_EQ(junction[0].kind(), 2u);
    EXPECT_EQ(junction[0].flags(), 4u);
    EXPECT_EQ(junction[1].bytes, GeoJunctionElement::make(45, 1, 0).bytes);
    ASSERT_TRUE(back->origin() && back->destination());
    EXPECT_EQ(*back->origin(), *d.origin());
    EXPECT_EQ(back->destination()->geoMapItem().name, "Haukilampi hut");
    EXPECT_EQ(back->coordinates(), d.coordinates());
    // The count is of single doubles, not of points, so three points report 6.
    EXPECT_EQ(back->coordinatesCount(), 6u);
    // Encoding the decoded copy must reproduce the same bytes, which catches a field that is read
    // but not written back.
    EXPECT_EQ(back->data(), d.data());
}

// Fixes the 16 bytes exactly, because they travel as one opaque block. The angle -2 is FE FF FF FF
// in little-endian two's complement, four zero bytes follow, then the kind 0x01020304 with its
// lowest byte first, then the flags 0x14 and three zeros. The four different bytes in the kind
// reveal a wrong byte order.
TEST(GuidanceRouteWire, JunctionElementLayoutIsAngleKindAndFlagBytes) {
    const auto e = GeoJunctionElement::make(-2, 0x01020304, 0x14);
    const std::array<uint8_t, 16> expected = {0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0x14, 0, 0, 0};
    EXPECT_EQ(e.bytes, expected);
}

TEST(GuidanceRouteWire, TransitDataRoundTrips) {
    GeoCompanionRouteDetails d;
    d.setRouteID(bytesOf("t"));
    d.setTransportType(kGeoTransportTransit);
    GeoCompanionTransitRoute t;
    GeoArtworkDataSource art;
    art.artworkSourceType = 1;
    art.shieldDataSource = GeoShieldDataSource{"14", "0,92,170", 7};
    art.iconDataSource = GeoIconDataSource{3, 1};
    art.hasRoutingIncidentBadge = true;
    GeoInstructionSet set;
    set.transitSignInstruction = GeoTransitInstruction{{{"Board {0}", {{7, "{0}", 5, 6, GeoFormatPrice{"EUR", 2.8}}}}}, {{"Toward Rantala", {}}}, {}};
    set.countStops = GeoFormattedString{"3 stops", {}};
    // The first ride option has artwork, instructions and a time, while the second leaves them
    // out. Absent optionals must stay absent and not return as empty values.
    t.legs = {{GeoComposedRouteLegKind::TransitTrip, 0, 1, {{"14", {art}, set, 820000000.0}, {"16", {}, std::nullopt, std::nullopt}}, 1}};
    GeoCompanionTransitStep step;
    step.stepID = 4;
    step.maneuver = 3;
    step.instructions = set;
    step.timeZone = "Europe/Helsinki";
    step.steppingArtwork = {art};
    // The identifiers link up: the step names stop 501, and that stop names station 901, which is
    // listed below.
    step.originStopID = 501;
    step.arrivalInfo = GeoTransitArrivalInfo{2};
    t.steps = {step};
    t.stops = {{501, 901, "Rantala B"}};
    t.stations = {{901, "Rantala"}};
    d.setTransitRoute(t);
    const auto back = GeoCompanionRouteDetails::initWithData(d.data());
    ASSERT_TRUE(back && back->transitRoute());
    // Value equality over the whole tree covers the nested lists and optionals at once.
    EXPECT_EQ(*back->transitRoute(), t);
    EXPECT_EQ(back->transportType(), kGeoTransportTransit);
}

TEST(GuidanceRouteWire, StatusRoundTripsEveryField) {
    auto s = GeoCompanionRouteStatus::initWithRouteID(bytesOf("route-ylikorpi"));
    s.setFeedbackType(kGeoFeedbackArrived);
    s.setStepID(11);
    s.setEffectiveStepID(12);
    s.setTimestamp(820000123.5);
    // The indices are deliberately out of numeric order, so sorting them or dropping the zero
    // would fail the comparison.
    s.setSelectedRideIndices({0, 2, 1});
    s.setRouteCoordinateIndex(2);
    s.setDistanceToManeuver(42.0);
    s.setRemainingDistance(900.0);
    s.setRemainingTime(120.0);
    const auto back = GeoCompanionRouteStatus::initWithData(s.data());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    EXPECT_EQ(back->selectedRideIndexsCount(), 3u);
    EXPECT_EQ(back->selectedRideIndexAtIndex(1), 2u);
    // Reading past the three stored entries gives 0 instead of failing. Callers must check the
    // count to tell this from a real index 0.
    EXPECT_EQ(back->selectedRideIndexAtIndex(7), 0u);
}

// Only the route identifier is set. Decoding must not turn the missing fields into present ones
// holding a default value.
TEST(GuidanceRouteWire, AbsentStatusFieldsReadAsAbsent) {
    auto s = GeoCompanionRouteStatus::initWithRouteID(bytesOf("r"));
    const auto back = GeoCompanionRouteStatus::initWithData(s.data());
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->hasFeedbackType());
    EXPECT_FALSE(back->hasStepID());
    EXPECT_FALSE(back->hasEffectiveStepID());
    // The getter answers with a marker when nothing is set, since 0 is a valid step id.
    EXPECT_EQ(back->effectiveStepID(), kGeoNoStep);
    EXPECT_FALSE(back->hasTimestamp());
    EXPECT_TRUE(back->selectedRideIndices().empty());
    EXPECT_FALSE(back->isNavigating());
}

// An unset type and type 0 are neither navigating nor previewing. Types 1 and 7 navigate and type
// 8 previews, so the two answers are not simply opposites.
TEST(GuidanceRouteWire, NavigatingAndPreviewingFollowTheFeedbackType) {
    struct Case {
        std::optional<int32_t> type;
        bool navigating, previewing;
    } cases[] = {{std::nullopt, false, false}, {0, false, false}, {1, true, false}, {7, true, false}, {8, false, true}};
    for (const auto& c : cases) {
        GeoCompanionRouteStatus s;
        if (c.type) s.setFeedbackType(*c.type);
        // The -1 is merely a label in failure output for the row without a type.
        EXPECT_EQ(s.isNavigating(), c.navigating) << c.type.value_or(-1);
        EXPECT_EQ(s.isPreviewingNavigation(), c.previewing) << c.type.value_or(-1);
    }
}

TEST(GuidanceRouteWire, TruncatedBuffersDecodeToNoneOrToAPrefixWithoutCrashing) {
    const auto data = threeStepDrive().data();
    // Cut inside the last field (the steps' length-delimited records end the message).
    EXPECT_FALSE(GeoCompanionRouteDetails::initWithData(std::span(data).first(data.size() - 1)));
    // Not every prefix is refused: a cut that falls exactly between two top-level records leaves a
    // shorter but well-formed message. The test therefore asks for more than half of the cuts to
    // fail, and running through all of them shows that none crashes.
    size_t refused = 0;
    // Starts at one byte, since empty input has its own row in the garbage test.
    for (size_t n = 1; n < data.size(); ++n)
        if (!GeoCompanionRouteDetails::initWithData(std::span(data).first(n))) ++refused;
    EXPECT_GT(refused, data.size() / 2);
    auto s = GeoCompanionRouteStatus::initWithRouteID(bytesOf("abc"));
    s.setTimestamp(1.0);
    const auto sd = s.data();
    // Both fields in this message take more than three bytes, so the cut lands inside one and the
    // missing bytes cannot be taken for the end of the message.
    EXPECT_FALSE(GeoCompanionRouteStatus::initWithData(std::span(sd).first(sd.size() - 3)));
}

TEST(GuidanceRouteWire, EmptyAndGarbageDataDecodeToNone) {
    // A tag is the field number times 8 plus the wire type. So 0c is field 1 with type 4 (end
    // group), 0f is field 1 with the undefined type 7, and 18 is field 3 as a varint, whose byte
    // ff promises another that never comes. In the junction row the lengths nest: 0x13 = 19 bytes
    // hold a 2-byte header and 0x11 = 17, which hold a header and 0x0f = 15, one short of an
    // element. The coordinate row has 3 bytes where doubles need multiples of 8.
    struct Case {
        const char* what;
        const char* bytes;
        bool statusToo;  // also garbage as a status (the others name details-only fields)
    } cases[] = {
        {"empty", "", true},
        {"field number 0", "0001", true},
        {"length past the end", "0a05616263", true},
        {"end group", "0a0161 0c", true},
        {"wire type 7", "0f01", true},
        {"varint cut", "18ff", true},
        {"step record cut", "5203 0801", true},
        {"junction element of 15 bytes", "5213 5a11 220f 000000000000000000000000000000", false},
        {"coordinates not a whole number of doubles", "5a03 000000", false},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(GeoCompanionRouteDetails::initWithData(hex(c.bytes))) << c.what;
        // The cut step record is refused by the status decoder as well: skipping an unknown field
        // still requires all of its declared bytes to be there.
        if (c.statusToo) {
            EXPECT_FALSE(GeoCompanionRouteStatus::initWithData(hex(c.bytes))) << c.what;
        }
    }
}

// A decoder has to step over fields it does not know, using the wire type to find their length.
TEST(GuidanceRouteWire, UnknownFieldsAreSkipped) {
    const auto d = threeStepDrive();
    auto data = d.data();
    // Field 99 as a varint, field 100 length-delimited, field 101 fixed32, field 102 fixed64.
    const auto unknown = hex("98 06 05  a2 06 02 6869  ad 06 01020304  b1 06 0102030405060708");
    // The same unknown fields go before and after the known ones, so skipping has to work at the
    // start, where it must leave the reader on the next tag, and at the very end of the data.
    data.insert(data.begin(), unknown.begin(), unknown.end());
    data.insert(data.end(), unknown.begin(), unknown.end());
    const auto back = GeoCompanionRouteDetails::initWithData(data);
    ASSERT_TRUE(back);
    // Equal bytes show that unknown fields are dropped on encoding, not carried along.
    EXPECT_EQ(back->data(), d.data());

    // Inside a step: a step record with an unknown field before its id.
    pb::Writer w;
    // Within a step, field 1 is the id and field 2 the road name; the route holds its steps in
    // field 10. Field 77 comes first so that a misjudged skip would spoil both.
    pb::Writer step;
    step.writeUInt32(77, 5);
    step.writeUInt32(1, 9);
    step.writeString(2, "Routakuja");
    w.writeBytes(10, step.data());
    const auto one = GeoCompanionRouteDetails::initWithData(w.data());
    ASSERT_TRUE(one);
    ASSERT_EQ(one->steps().size(), 1u);
    EXPECT_EQ(one->steps()[0]->stepID(), 9u);
    EXPECT_EQ(one->steps()[0]->roadName(), "Routakuja");

    auto s = GeoCompanionRouteStatus::initWithRouteID(bytesOf("r"));
    s.setStepID(3);
    auto sd = s.data();
    sd.insert(sd.end(), unknown.begin(), unknown.end());
    const auto sback = GeoCompanionRouteStatus::initWithData(sd);
    ASSERT_TRUE(sback);
    EXPECT_EQ(*sback, s);
}

// Field 6 may arrive as a packed block (tag 32, wire type 2) or as single varints (tag 30, wire
// type 0). Entries are appended in order of arrival, so a later record extends the list instead of
// replacing it.
TEST(GuidanceRouteWire, SelectedRidesReadPackedAndSingle) {
    // Field 6 packed [1, 2], then field 6 as one varint 3.
    const auto s = GeoCompanionRouteStatus::initWithData(hex("32020102 3003"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->selectedRideIndices(), (std::vector<uint32_t>{1, 2, 3}));
}

// Caps keep a small record repeated many times from growing a list without limit. Each block
// builds a message that is well formed apart from its length.
TEST(GuidanceRouteWire, ListsPastTheirCapsDecodeToNone) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        // True sends the bytes to the details decoder, false to the status decoder.
        bool details;
    };
    std::vector<Case> cases;
    {
        pb::Writer w;
        pb::Writer step;
        step.writeUInt32(1, 1);
        // The <= writes one record more than the cap allows.
        for (size_t i = 0; i <= kMaxCompanionSteps; ++i) w.writeBytes(10, step.data());
        cases.push_back({"steps", w.take(), true});
    }
    {
        pb::Writer w;
        std::vector<uint8_t> run(8 * 1000, 0);
        // Each run holds 1000 doubles. With one run more than the cap divided by 1000, the total
        // passes the cap even when that division rounds down, so the limit must hold for the sum
        // over repeated records.
        for (size_t i = 0; i <= kMaxCompanionCoordinates / 1000; ++i) w.writeBytes(11, run);
        cases.push_back({"coordinates", w.take(), true});
    }
    {
        pb::Writer m;
        std::vector<uint8_t> element(16, 0);
        // Elements are field 4 of the maneuver, which is field 11 of the step, which is field 10
        // of the route. The elements are a full 16 bytes, so their number is the reason for
        // refusal and not their size.
        for (size_t i = 0; i <= kMaxJunctionElements; ++i) m.writeBytes(4, element);
        pb::Writer step;
        step.writeBytes(11, m.data());
        pb::Writer w;
        w.writeBytes(10, step.data());
        cases.push_back({"junction elements", w.take(), true});
    }
    {
        pb::Writer w;
        // Written as separate varints, so the cap has to be checked for single entries too.
        for (size_t i = 0; i <= kMaxRideIndices; ++i) w.writeUInt32(6, 0);
        cases.push_back({"ride indices", w.take(), false});
    }
    {
        pb::Writer leg;
        pb::Writer ride;
        ride.writeString(1, "x");
        // Ride options are field 4 of a leg, legs are field 1 of the transit part, and that part
        // is field 12 of the route.
        for (size_t i = 0; i <= kMaxRideOptions; ++i) leg.writeBytes(4, ride.data());
        pb::Writer transit;
        transit.writeBytes(1, leg.data());
        pb::Writer w;
        w.writeBytes(12, transit.data());
        cases.push_back({"ride options", w.take(), true});
    }
    for (const auto& c : cases) {
        if (c.details) {
            EXPECT_FALSE(GeoCompanionRouteDetails::initWithData(c.data)) << c.what;
        } else {
            EXPECT_FALSE(GeoCompanionRouteStatus::initWithData(c.data)) << c.what;
        }
    }
    // At the cap itself the steps still decode.
    pb::Writer w;
    pb::Writer step;
    step.writeUInt32(1, 1);
    // Here < stops exactly at the cap, which together with the row above pins the boundary from
    // both sides.
    for (size_t i = 0; i < kMaxCompanionSteps; ++i) w.writeBytes(10, step.data());
    const auto full = GeoCompanionRouteDetails::initWithData(w.data());
    ASSERT_TRUE(full);
    EXPECT_EQ(full->steps().size(), kMaxCompanionSteps);
}

TEST(GuidanceRouteWire, TextsAndRouteIdentifiersPastTheirCapsDecodeToNone) {
    // Encodes a route with one step whose road name has the given length. The setters and data()
    // accept an overlong text; the refusal comes from decoding.
    auto withRoad = [](size_t length) {
        GeoCompanionRouteDetails d;
        GeoCompanionStep::Fields f;
        f.roadName = std::string(length, 'k');
        d.setSteps({std::make_shared<const GeoCompanionStep>(f)});
        return d.data();
    };
    EXPECT_TRUE(GeoCompanionRouteDetails::initWithData(withRoad(kMaxCompanionTextBytes)));
    EXPECT_FALSE(GeoCompanionRouteDetails::initWithData(withRoad(kMaxCompanionTextBytes + 1)));

    GeoCompanionRouteDetails named;
    // The text cap also holds for a place name, which sits in a different nested record from the
    // road name.
    named.setDestination(place(1, std::string(kMaxCompanionTextBytes + 1, 'n').c_str(), 62, 25));
    EXPECT_FALSE(GeoCompanionRouteDetails::initWithData(named.data()));

    // The identifier has a cap of its own, counted in bytes: the limit itself decodes and one more
    // does not.
    auto status = GeoCompanionRouteStatus::initWithRouteID(std::vector<uint8_t>(kMaxRouteIDBytes, 7));
    EXPECT_TRUE(GeoCompanionRouteStatus::initWithData(status.data()));
    status.setRouteID(std::vector<uint8_t>(kMaxRouteIDBytes + 1, 7));
    EXPECT_FALSE(GeoCompanionRouteStatus::initWithData(status.data()));
}

// geoStep() merges two sources: the road, the toward name and the distance come from the step, the
// maneuver and transport types from its maneuver part.
TEST(GuidanceRouteWire, GeoStepCarriesTheSignTextInputs) {
    GeoCompanionStep::Fields f;
    f.roadName = "Kalliotie";
    f.towardName = "Vaara";
    f.distance = 300;
    GeoCompanionManeuverStep m;
    m.kind = GeoCompanionManeuverKind::Walk;
    m.transportType = kGeoTransportWalking;
    m.maneuverType = 2;
    f.maneuverStep = m;
    const GeoCompanionStep step(f);
    const auto g = step.geoStep();
    EXPECT_EQ(g.maneuverType, 2);
    EXPECT_EQ(g.transportType, kGeoTransportWalking);
    EXPECT_EQ(g.roadName, "Kalliotie");
    EXPECT_EQ(g.towardName, "Vaara");
    EXPECT_EQ(g.distance, 300);
    EXPECT_TRUE(step.hasWalkStep());
    EXPECT_FALSE(step.hasDriveStep());
    // The drive accessor gives a null pointer for a walking maneuver, so callers have to test it
    // or ask hasDriveStep() first.
    EXPECT_EQ(step.driveStep(), nullptr);
}

}  // namespace
}  // namespace kestros::maps

namespace kestros::maps {
namespace {

// Reads one corpus file and strips its leading byte, which is not part of the encoded message.
std::vector<uint8_t> seed(const char* name) {
    std::ifstream in(std::string(MAPS_GUIDANCE_CORPUS_DIR) + "/" + name, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. A file that cannot be opened yields an empty vector.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // ASSERT macros need a function returning void, so this records the failure and goes on; the
    // check below then keeps erase() off an empty vector.
    EXPECT_FALSE(bytes.empty()) << name;
    if (!bytes.empty()) bytes.erase(bytes.begin());  // the harness's input-kind byte
    return bytes;
}

// Keeps the recorded seeds in step with the format. If a format change makes a good seed
// undecodable, or a bad one acceptable, the corpus needs new files.
TEST(GuidanceRouteWire, SeedCorpusHoldsRecordsThatDecodeAndOnesThatDoNot) {
    const auto drive = GeoCompanionRouteDetails::initWithData(seed("details-drive"));
    ASSERT_TRUE(drive);
    ASSERT_EQ(drive->steps().size(), 3u);
    EXPECT_EQ(drive->steps()[1]->maneuverStep()->junctionElements[0].angle(), -90);
    const auto transit = GeoCompanionRouteDetails::initWithData(seed("details-transit"));
    ASSERT_TRUE(transit && transit->transitRoute());
    EXPECT_EQ(transit->transitRoute()->legs[1].rideOptions.size(), 2u);
    EXPECT_TRUE(GeoCompanionRouteDetails::initWithData(seed("details-unknown-fields")));
    EXPECT_TRUE(GeoCompanionRouteStatus::initWithData(seed("status-full")));
    for (const char* refused : {"details-truncated", "details-bad-junction", "details-end-group"})
        EXPECT_FALSE(GeoCompanionRouteDetails::initWithData(seed(refused))) << refused;
    for (const char* refused : {"status-truncated", "status-garbage"})
        EXPECT_FALSE(GeoCompanionRouteStatus::initWithData(seed(refused))) << refused;
}

}  // namespace
}  // namespace kestros::maps
