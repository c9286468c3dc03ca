/*
 * Follows the travel-time section of the place card through its life: first rows taken from the
 * place's own times or from placeholders, one request for estimates, then rows rebuilt from the
 * answer. Where distance matters, the wearer's location is set before the section is created,
 * since the first rows depend on it. A started request stays open until the test calls answer(),
 * which lets the state in between be checked. FakeCard takes the card's part: it supplies the
 * cells that the section configures and records the guidance that the section asks for.
 */
#include <gtest/gtest.h>

#include <map>

#include "PeltoMaps/PlaceCard/PeltoPlaceCardETADataSource.h"
#include "PeltoMaps/PlaceCard/tests/PlaceCardTestSupport.h"

namespace peltomaps {
namespace {

namespace km = kestros::maps;
namespace ku = kestros::ui;
using placecardtest::kTarnholmLatitude;
using placecardtest::kTarnholmLongitude;

// An estimate reduced to what the tests compare. The defaulted equality compares the time exactly,
// so a waiting or unreachable row has to carry a time of exactly 0 to match.
struct Row {
    int32_t type;
    bool placeholder;
    bool unavailable;
    double time;
    bool operator==(const Row&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Row. A
// failed comparison then prints a row as {1 waiting 0} and not as raw bytes.
void PrintTo(const Row& r, std::ostream* os) {
    *os << "{" << r.type << (r.placeholder ? " waiting" : "") << (r.unavailable ? " unreachable" : "") << " " << r.time << "}";
}

std::vector<Row> rowsOf(const PeltoPlaceCardETADataSource& s) {
    std::vector<Row> out;
    for (const auto& e : s.etas()) out.push_back({e.transportType(), e.isPlaceholder(), e.isUnavailable(), e.travelTime()});
    return out;
}

Row waiting(int32_t type) { return {type, true, false, 0}; }
Row timed(int32_t type, double t) { return {type, false, false, t}; }
Row unreachable(int32_t type) { return {type, false, true, 0}; }

// The card as the section sees it: the cells it shows and the guidance it was asked for.
class FakeCard : public PeltoPlaceCardETADataDelegate {
public:
    ku::TableViewCellPtr cellForRowInSection(int row, const km::PlaceCardSectionData&) override {
        // The first use of a row number inserts a null pointer, which the next line fills through
        // the reference. Later calls for that row return the same cell, so a test can read
        // cells[row] after the section has configured it.
        auto& cell = cells[row];
        if (!cell) cell = km::PillLabelCell::create(kPeltoETACellIdentifier);
        return cell;
    }
    void placeCardSectionWantsToStartNavigationWithTransportType(PeltoPlaceCardETADataSource&, int32_t type) override {
        guidance.push_back(type);
    }
    std::map<int, std::shared_ptr<km::PillLabelCell>> cells;
    std::vector<int32_t> guidance;
};

class ETADataSourceTest : public placecardtest::PlaceCardTest {
protected:
    // The delegate is set after creation, so the rows a section starts with come about without any
    // help from the card.
    std::shared_ptr<PeltoPlaceCardETADataSource> section(uint64_t muid) {
        auto s = PeltoPlaceCardETADataSource::initWithMapItem(place(muid));
        s->setDelegate(card);
        return s;
    }
    std::shared_ptr<FakeCard> card = std::make_shared<FakeCard>();
};

TEST_F(ETADataSourceTest, FirstRowsComeFromThePlaceOrFromPlaceholdersByTheWalkingRule) {
    struct Case {
        const char* name;
        uint64_t muid;
        // A new case has to fill this, because the loop dereferences it directly.
        std::optional<std::pair<double, double>> wearer;
        std::vector<Row> rows;
        bool needsETAs;
    } cases[] = {
        // The place's own times: transit first, no request needed.
        {"own times", 7003, std::pair{kTarnholmLatitude, kTarnholmLongitude},
         {timed(1, 780), timed(0, 300)}, false},
        {"near place", 7001, std::pair{kTarnholmLatitude, kTarnholmLongitude}, {waiting(2), waiting(0), waiting(1)}, true},
        // About 760 km north: no walking row to start with.
        {"far place", 7007, std::pair{kTarnholmLatitude, kTarnholmLongitude}, {waiting(0), waiting(1)}, true},
        // An invalid coordinate keeps the walking row.
        {"invalid coordinate", 7007, std::pair{200.0, 25.0}, {waiting(2), waiting(0), waiting(1)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before the section is made: the rows are compared straight after creation,
        // with no request in between, and the walking row depends on the distance to this
        // location.
        wearerAt(c.wearer->first, c.wearer->second);
        auto s = section(c.muid);
        EXPECT_EQ(rowsOf(*s), c.rows);
        EXPECT_EQ(s->needsETAs(), c.needsETAs);
        EXPECT_EQ(s->numberOfRows(), int(c.rows.size()));
    }
}

TEST_F(ETADataSourceTest, WithoutAnyLocationTheWalkingRuleIsJudgedFromTheOrigin) {
    // (0, 0) is far from every sample place; a later walking estimate would still add the row.
    auto s = section(7001);
    EXPECT_EQ(rowsOf(*s), (std::vector<Row>{waiting(0), waiting(1)}));
    EXPECT_TRUE(s->needsETAs());
}

TEST_F(ETADataSourceTest, APlaceWithItsOwnTimesSendsNoRequest) {
    wearerAt(kTarnholmLatitude, kTarnholmLongitude);
    auto s = section(7003);
    // needsETAs() is false for this place, so the start creates no request object, and the
    // answer() below finds nothing that could change the rows.
    s->startETARequest();
    EXPECT_FALSE(s->isRequestRunning());
    EXPECT_FALSE(s->directionsRequest());
    answer();
    EXPECT_EQ(rowsOf(*s), (std::vector<Row>{timed(1, 780), timed(0, 300)}));
}

TEST_F(ETADataSourceTest, EstimatesReplaceThePlaceholdersAndRefreshTheShownCells) {
    wearerAt(kTarnholmLatitude, kTarnholmLongitude);
    auto s = section(7001);
    s->startETARequest();
    ASSERT_TRUE(s->isRequestRunning());
    const auto& request = *s->directionsRequest();
    EXPECT_TRUE(request.source && request.source->isCurrentLocation());
    EXPECT_EQ(request.destination, s->mapItem());
    EXPECT_EQ(request.transportType, km::kTransportAutomobile);
    // Driving is the request's main type, and the others follow in row order with driving taken
    // out: rows 2, 0, 1 leave 2, 1.
    EXPECT_EQ(request.additionalTransportTypes, (std::vector<int32_t>{2, 1}));
    // One request at a time: a second start while it runs sends nothing more.
    s->startETARequest();

    answer();
    EXPECT_FALSE(s->isRequestRunning());
    EXPECT_FALSE(s->needsETAs());
    // The times land in the order of the placeholders they replace: 2, 0, 1.
    EXPECT_EQ(rowsOf(*s), (std::vector<Row>{timed(2, 2100), timed(0, 540), timed(1, 1260)}));
    // Every row's cell was configured again: the time's digits in the number font.
    ASSERT_EQ(card->cells.size(), 3u);
    // Row 1 is the one for type 0, whose 540 seconds read as 9 minutes.
    const auto title = card->cells[1]->titleLabel()->attributedText();
    ASSERT_TRUE(title);
    EXPECT_EQ(title->string(), "9 min");
    ASSERT_FALSE(title->runs().empty());
    EXPECT_EQ(title->runs().front().text, "9");
    EXPECT_EQ(title->runs().front().attributes.font, ku::Font::system(17, ku::FontWeight::Semibold));
    // After a result the times stay: no second request.
    s->startETARequest();
    EXPECT_FALSE(s->isRequestRunning());
}

TEST_F(ETADataSourceTest, AFarPlaceGetsAWalkingRowOnlyWhenWalkingCanReachIt) {
    struct Case {
        const char* name;
        const char* etas;  // the fixture's estimates for the lodge
        std::vector<Row> rows;
    } cases[] = {
        // A type the service has no estimate for answers as unreachable.
        {"walking available",
         R"([{"transportType": 0, "seconds": 30600, "status": 0}, {"transportType": 2, "seconds": 540000, "status": 0}])",
         {timed(0, 30600), unreachable(1), timed(2, 540000)}},
        // The sample's own answer: transit and walking cannot reach it.
        {"walking unavailable", nullptr, {timed(0, 30600), unreachable(1)}},
    };
    auto sample = kestros::root::readFile(std::filesystem::path(MAPS_FIXTURES_DIR) / "service.json");
    ASSERT_TRUE(sample);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew from the sample in each pass, so the estimates put in by the first case do
        // not reach the second.
        writeFixture(*sample);
        if (c.etas) {
            std::string json = *sample;
            const std::string key = "\"7007\": [";
            const auto at = json.find(key);
            ASSERT_NE(at, std::string::npos);
            // The first closing bracket after the key ends the entry, which holds as long as its
            // estimates contain no array of their own. The length end - at + 1 takes that bracket
            // along, since the replacement text brings its own pair.
            const auto end = json.find(']', at);
            json.replace(at, end - at + 1, std::string("\"7007\": ") + c.etas);
            writeFixture(json);
        }
        wearerAt(kTarnholmLatitude, kTarnholmLongitude);
        auto s = section(7007);
        s->startETARequest();
        answer();
        // Transit had a placeholder, so it stays as an unreachable row in both cases. Walking had
        // none: its row is appended last when an estimate arrives, and no row appears when it
        // cannot be reached.
        EXPECT_EQ(rowsOf(*s), c.rows);
    }
}

TEST_F(ETADataSourceTest, UnavailableRowsAreDimmedAndInertAndPlaceholdersStartGuidance) {
    wearerAt(kTarnholmLatitude, kTarnholmLongitude);
    auto s = section(7007);
    ASSERT_EQ(rowsOf(*s), (std::vector<Row>{waiting(0), waiting(1)}));
    // A waiting row is selectable and starts guidance with its transport type.
    EXPECT_TRUE(s->canSelectRow(1));
    s->notifyDelegateForActionAtRow(1);
    EXPECT_EQ(card->guidance, (std::vector<int32_t>{1}));

    s->startETARequest();
    answer();
    ASSERT_EQ(rowsOf(*s), (std::vector<Row>{timed(0, 30600), unreachable(1)}));
    EXPECT_FALSE(s->canSelectRow(1));
    // The section itself refuses the unreachable row: it is called directly here, past
    // canSelectRow, and the guidance list stays as it was.
    s->notifyDelegateForActionAtRow(1);
    EXPECT_EQ(card->guidance, (std::vector<int32_t>{1}));
    EXPECT_DOUBLE_EQ(card->cells[1]->alpha(), 0.5);
    EXPECT_EQ(card->cells[1]->selectionStyle(), km::PillLabelCell::SelectionStyle::None);
    // With no time to show, the row falls back to the name of its transport type.
    EXPECT_EQ(card->cells[1]->titleLabel()->attributedText()->string(), "Transit");

    // A cell reused from the dimmed row and shown for an available one looks available, and back.
    auto reused = card->cells[1];
    // Both the alpha and the selection style have to be written for available rows too. If only
    // unreachable rows set them, this cell would stay dimmed at 0.5 after its reuse for row 0.
    s->willDisplayCell(*reused, 0);
    EXPECT_DOUBLE_EQ(reused->alpha(), 1.0);
    EXPECT_EQ(reused->selectionStyle(), km::PillLabelCell::SelectionStyle::Default);
    s->willDisplayCell(*reused, 1);
    EXPECT_DOUBLE_EQ(reused->alpha(), 0.5);
    s->notifyDelegateForActionAtRow(0);
    EXPECT_EQ(card->guidance, (std::vector<int32_t>{1, 0}));
}

TEST_F(ETADataSourceTest, AFailedRequestKeepsThePlaceholdersAndALaterStartRetries) {
    wearerAt(kTarnholmLatitude, kTarnholmLongitude);
    auto s = section(7001);
    km::MapService::sharedService().setOffline(true);
    s->startETARequest();
    answer();
    EXPECT_FALSE(s->isRequestRunning());
    EXPECT_TRUE(s->needsETAs());
    EXPECT_EQ(rowsOf(*s), (std::vector<Row>{waiting(2), waiting(0), waiting(1)}));
    // Nothing in the test asks for a cell, so a filled cells[0] shows that the section went to the
    // card for it although no times came.
    EXPECT_EQ(card->cells[0]->titleLabel()->attributedText()->string(), "Walk");
    EXPECT_TRUE(s->canSelectRow(0));

    km::MapService::sharedService().setOffline(false);
    // The failure left needsETAs() true and no request running, and that is what lets this second
    // start send a new one.
    s->startETARequest();
    answer();
    EXPECT_FALSE(s->needsETAs());
    EXPECT_EQ(rowsOf(*s), (std::vector<Row>{timed(2, 2100), timed(0, 540), timed(1, 1260)}));
}

TEST_F(ETADataSourceTest, TheRequestKeepsTheSectionUntilItsAnswerAndACardGoneMeanwhileIsNotAsked) {
    wearerAt(kTarnholmLatitude, kTarnholmLongitude);
    auto s = section(7001);
    s->startETARequest();
    std::weak_ptr<PeltoPlaceCardETADataSource> weak = s;
    s.reset();
    // With the section and the card both let go by the test, only the running request can keep the
    // section alive. The answer then has to cope without a card, and the section must be freed
    // afterwards, which rules out a lasting cycle between it and its request.
    card.reset();
    EXPECT_FALSE(weak.expired());
    answer();
    EXPECT_TRUE(weak.expired());
}

TEST_F(ETADataSourceTest, TheSectionReadsItsTitleFromTheStringTable) {
    auto s = section(7001);
    EXPECT_EQ(s->title(), "Directions");
}

}  // namespace
}  // namespace peltomaps
