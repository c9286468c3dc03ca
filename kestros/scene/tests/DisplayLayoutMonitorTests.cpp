#include <gtest/gtest.h>

#include <fstream>

#include "kestros/dispatch/Queue.h"
#include "kestros/root/Root.h"
#include "kestros/scene/DisplayLayoutMonitor.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::scene {
namespace {

class DisplayLayoutMonitorTest : public kestros::testing::DeviceTest {
protected:
    static DisplayLayout hikesInFront() {
        return {{{"com.example.hikes", "com.example.hikes", kDisplayLayoutRolePrimary, 1, true, true},
                 {"shell.status-bar", "", kDisplayLayoutRoleOverlay, 7, false, false}}};
    }
    void writeRaw(const std::string& bytes) {
        auto path = root::path(kDisplayLayoutFile);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
};

TEST_F(DisplayLayoutMonitorTest, MonitorHearsEachPublishedLayout) {
    std::vector<DisplayLayout> heard;
    auto monitor = DisplayLayoutMonitor::create(nullptr, [&](const DisplayLayout& l) { heard.push_back(l); });
    ASSERT_TRUE(monitor.ok());
    EXPECT_TRUE((*monitor)->currentLayout().elements.empty());
    ASSERT_TRUE(publishDisplayLayout(hikesInFront()).ok());
    drain();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], hikesInFront());
    EXPECT_EQ((*monitor)->currentLayout(), hikesInFront());
    EXPECT_EQ(currentDisplayLayout(), hikesInFront());
    // A monitor made later starts from what was published.
    auto later = DisplayLayoutMonitor::create(nullptr, nullptr);
    ASSERT_TRUE(later.ok());
    EXPECT_EQ((*later)->currentLayout(), hikesInFront());
    (*monitor)->invalidate();
    ASSERT_TRUE(publishDisplayLayout({}).ok());
    drain();
    EXPECT_EQ(heard.size(), 1u);
}

TEST_F(DisplayLayoutMonitorTest, MalformedLayoutsAreRefusedWithAReason) {
    auto element = [](plist::Entry extra) {
        return plist::Value::dictionary(
            {{"elements", plist::Value::array({plist::Value::dictionary({{"identifier", plist::Value(std::string("a"))}, extra})})}});
    };
    struct Case {
        const char* what;
        plist::Value value;
        const char* reason;
    };
    const Case cases[] = {
        {"no dictionary", plist::Value::array({}), "not a dictionary"},
        {"no elements", plist::Value::dictionary({}), "no array of elements"},
        {"element not a dictionary",
         plist::Value::dictionary({{"elements", plist::Value::array({plist::Value(int64_t(1))})}}), "is not a dictionary"},
        {"no identifier", plist::Value::dictionary({{"elements", plist::Value::array({plist::Value::dictionary({})})}}),
         "has no identifier"},
        {"role 6", element({"layoutRole", plist::Value(int64_t(6))}), "layoutRole is not 0-5"},
        {"role -1", element({"layoutRole", plist::Value(int64_t(-1))}), "layoutRole is not 0-5"},
        {"level as text", element({"level", plist::Value(std::string("high"))}), "level is not an integer"},
        {"focus as number", element({"hasKeyboardFocus", plist::Value(int64_t(1))}), "hasKeyboardFocus is not a boolean"},
        {"bundle as number", element({"bundleIdentifier", plist::Value(int64_t(1))}), "bundleIdentifier is not text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = displayLayoutFromValue(c.value);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().description().find(c.reason), std::string::npos) << r.error().description();
    }
    std::vector<plist::Value> many(kDisplayLayoutMaxElements + 1,
                                   plist::Value::dictionary({{"identifier", plist::Value(std::string("a"))}}));
    EXPECT_FALSE(displayLayoutFromValue(plist::Value::dictionary({{"elements", plist::Value::array(many)}})).ok());
    many.pop_back();
    EXPECT_TRUE(displayLayoutFromValue(plist::Value::dictionary({{"elements", plist::Value::array(many)}})).ok());
}

TEST_F(DisplayLayoutMonitorTest, AnUnreadableFileReadsAsEmptyAndIsLogged) {
    ASSERT_TRUE(publishDisplayLayout(hikesInFront()).ok());
    writeRaw("bplist00 not really");
    EXPECT_TRUE(currentDisplayLayout().elements.empty());
    EXPECT_TRUE(logs().contains("does not decode"));
    writeRaw("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>elements</key><string>x</string></dict></plist>");
    EXPECT_TRUE(currentDisplayLayout().elements.empty());
    EXPECT_TRUE(logs().contains("no array of elements"));
}

}  // namespace
}  // namespace kestros::scene
