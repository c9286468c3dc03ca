// The usage-prediction session: focus per client, and the store of glance dwell events, which
// grows by each recording, keeps an unreadable file aside and reads past bad records.

#include "kestros/wlx/WLXPIBriselSession.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::wlx {
namespace {

using plist::Value;

class BriselSessionTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The session is one object for the whole process, so focus set by an earlier test would
        // otherwise still be there.
        session().resetForTests();
    }
    static WLXPIBriselSession& session() { return WLXPIBriselSession::whirlexBriselSession(); }
    static std::filesystem::path store() { return root::path(kBriselGlanceDwellEventsPath); }
};

TEST_F(BriselSessionTest, FocusIsKeptPerClientAndClearedWithNil) {
    session().setFocusedBundleIdentifiers("com.example.a", std::vector<std::string>{"one", "two"});
    session().setFocusedBundleIdentifiers("com.example.b", std::vector<std::string>{"three"});
    // No value clears the focus of this client alone; the other client's list, set in between,
    // must survive.
    session().setFocusedBundleIdentifiers("com.example.a", std::nullopt);
    EXPECT_EQ(session().focusedBundleIdentifiers("com.example.a"), std::nullopt);
    EXPECT_EQ(session().focusedBundleIdentifiers("com.example.b"), std::vector<std::string>{"three"});
}

TEST_F(BriselSessionTest, EachRecordingAddsToTheStore) {
    // One event has an end and the other has none, so the round trip covers both forms.
    const BriselGlanceLingerEvent weather{"com.example.weather", 100, 104}, timer{"com.example.timer", 110, std::nullopt};
    ASSERT_TRUE(session().recordGlanceDwellEvents({weather}));
    ASSERT_TRUE(session().recordGlanceDwellEvents({timer}));
    auto stored = readBriselGlanceDwellEvents();
    ASSERT_TRUE(stored);
    // The second recording appends to the first, and the order of recording is kept.
    EXPECT_EQ(*stored, (std::vector<BriselGlanceLingerEvent>{weather, timer}));
}

TEST_F(BriselSessionTest, AnUnreadableStoreIsKeptAsideNotOverwritten) {
    // The file is written here directly and not through the session, so its directory has to be
    // made first.
    ASSERT_TRUE(root::createDirectories(store().parent_path()));
    // Starts like a binary property list but does not parse as one.
    ASSERT_TRUE(root::writeFileAtomically(store(), "bplist00 this is not a store"));
    // A file that cannot be read gives no value, which differs from a store without events.
    EXPECT_FALSE(readBriselGlanceDwellEvents());
    // Recording still succeeds: the damaged file is kept under its own name plus ".unreadable",
    // and a new store begins with this event alone.
    ASSERT_TRUE(session().recordGlanceDwellEvents({{"com.example.lunch", 5, 6}}));
    auto aside = root::readFile(store().string() + ".unreadable");
    ASSERT_TRUE(aside);
    EXPECT_EQ(*aside, "bplist00 this is not a store");
    auto stored = readBriselGlanceDwellEvents();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 1u);
}

TEST_F(BriselSessionTest, RecordsThatDoNotReadAreDroppedAndTheRestKept) {
    struct Case {
        const char* name;
        Value record;
    };
    // Each record breaks one rule. A start of 9 with an end of 2 is dropped for its order, and an
    // end of 4 because it is a plain number and not a date.
    const Case bad[] = {
        {"not a dictionary", Value("com.example.weather")},
        {"no bundle", Value::dictionary({{"startDate", Value::date(1)}})},
        {"empty bundle", Value::dictionary({{"bundle", ""}, {"startDate", Value::date(1)}})},
        {"start not a date", Value::dictionary({{"bundle", "com.example.weather"}, {"startDate", "monday"}})},
        {"end not a date", Value::dictionary({{"bundle", "com.example.weather"}, {"startDate", Value::date(1)}, {"endDate", 4}})},
        {"ends before it starts",
         Value::dictionary({{"bundle", "com.example.weather"}, {"startDate", Value::date(9)}, {"endDate", Value::date(2)}})},
    };
    const BriselGlanceLingerEvent good{"com.example.tides", 20, 25};
    for (auto& c : bad) {
        // The bad record comes first, so getting the good one back shows that reading goes on past
        // the failure.
        auto bytes = plist::encodeBinary(Value::array({c.record, good.toValue()}));
        ASSERT_TRUE(bytes);
        auto events = decodeBriselGlanceDwellEvents(*bytes);
        // A bad record must not fail the whole decode; the name tells which case did.
        ASSERT_TRUE(events) << c.name;
        EXPECT_EQ(*events, std::vector<BriselGlanceLingerEvent>{good}) << c.name;
    }
    // The same event that is accepted inside an array is refused as the root value, so the shape
    // of the store is checked before its records.
    auto notArray = plist::encodeBinary(good.toValue());
    ASSERT_TRUE(notArray);
    EXPECT_FALSE(decodeBriselGlanceDwellEvents(*notArray)) << "a store is an array of events";
}

}  // namespace
}  // namespace kestros::wlx
