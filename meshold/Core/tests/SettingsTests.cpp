/*
 * Checks the daemon's cached settings: typed queries with defaults, whole-dictionary installs, and
 * the one-time direct read of a local property list. The first query triggers that read, so a test
 * must write its file before it asks anything, and must reset the singletons to make the read
 * happen again. meshold_settings_changed replaces the dictionary and its hash together and applies
 * the log level and datapath switch found in it. The threaded tests cover a second caller arriving
 * during the read and readers running alongside installs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Convert.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Util/trelvo_description.h"
#include "meshold/Util/trelvo_log.h"

namespace {

using namespace kestros::qpc;
using kestros::plist::Value;

// Raises logging to level 7 for the length of a test, since many expectations look for messages
// written by the queries themselves.
class MesholdSettingsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Taken before the level is changed, so that TearDown can put back the mask the test began
        // with.
        previousMask_ = kestros::log::setlogmask(0);
        trelvo_log_set_level(7, false);
    }
    void TearDown() override {
        trelvo_log_set_level(6, false);
        kestros::log::setlogmask(previousMask_);
        DeviceTest::TearDown();
    }
    // Writes the bytes as given, with no encoding or check, so that a test can also supply an
    // empty or malformed file.
    void writeSettingsFile(const std::string& bytes) {
        auto path = kestros::root::path(kMesholdSettingsPath);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string xml(const Value& v) { return kestros::plist::encodeXml(v).value(); }
    int previousMask_ = 0;
};

TEST_F(MesholdSettingsTest, QueriesBeforeAnySettingsReturnDefaultsAndLog) {
    EXPECT_EQ(meshold_settings_get_int64("meshold_idle_exit_ram"), 0);
    EXPECT_TRUE(logs().contains(
        "meshold_settings_get_int64 meshold sCachedSettings is NULL, returning 0 when queried for meshold_idle_exit_ram"));
    // 600,000,000,000 does not fit in 32 bits, so this also shows that the default passes through
    // at full width.
    EXPECT_EQ(meshold_settings_get_int64_with_default("min_timeslot_interval", 600'000'000'000), 600'000'000'000);
    EXPECT_TRUE(logs().contains("returning default value 600000000000 when queried for min_timeslot_interval"));
    EXPECT_TRUE(meshold_settings_pipenel_enabled());
    EXPECT_TRUE(logs().contains(
        "meshold_settings_get_bool_with_default meshold sCachedSettings is NULL, returning default value true when "
        "queried for pipenel"));
    EXPECT_EQ(meshold_settings_copy_value_of_type("pandrel_url", QPC_TYPE_STRING), nullptr);
    EXPECT_TRUE(logs().contains("returning NULL when queried for pandrel_url"));
    // Starts at a value other than 0, so the check below proves that copy_all writes the hash even
    // when it has no dictionary to give.
    uint64_t hash = 99;
    EXPECT_EQ(meshold_settings_copy_all(&hash), nullptr);
    EXPECT_EQ(hash, 0u);
}

TEST_F(MesholdSettingsTest, TypedAccessorsApplyTheirDefaultsToOtherTypes) {
    auto settings = qpc_dictionary_create();
    qpc_dictionary_set_int64(settings, "pipenel_idle_seconds", 12);
    qpc_dictionary_set_bool(settings, "pipenel", false);
    qpc_dictionary_set_string(settings, "pandrel_url", "https://endpoints.example/list");
    // A string under a key that is read as a number: the entry exists, but its type does not
    // match, so the query below gives its default of 5.
    qpc_dictionary_set_string(settings, "min_timeslot_interval", "soon");
    meshold_settings_changed(settings, 0x1234);

    EXPECT_EQ(meshold_settings_get_int64("pipenel_idle_seconds"), 12);
    EXPECT_EQ(meshold_settings_get_int64("pipenel"), 0);
    EXPECT_EQ(meshold_settings_get_int64_with_default("min_timeslot_interval", 5), 5);
    EXPECT_FALSE(meshold_settings_pipenel_enabled());
    EXPECT_TRUE(meshold_settings_get_bool_with_default("pipenel_idle_seconds", true));
    EXPECT_FALSE(meshold_settings_get_bool("missing"));
    // With no type named, a value of whatever type is accepted; the next line asks for a string
    // under the same key and gets null.
    EXPECT_NE(meshold_settings_copy_value_of_type("pipenel_idle_seconds", std::nullopt), nullptr);
    EXPECT_EQ(meshold_settings_copy_value_of_type("pipenel_idle_seconds", QPC_TYPE_STRING), nullptr);
    EXPECT_NE(meshold_settings_copy_value_of_type("pandrel_url", QPC_TYPE_STRING), nullptr);
    uint64_t hash = 0;
    EXPECT_EQ(meshold_settings_copy_all(&hash), settings);
    EXPECT_EQ(hash, 0x1234u);
}

TEST_F(MesholdSettingsTest, InstallAppliesTheLogLevelAndIgnoresNull) {
    auto settings = qpc_dictionary_create();
    qpc_dictionary_set_int64(settings, "meshold_log_level", 5);
    qpc_dictionary_set_bool(settings, "libtrelvo_log_datapath", true);
    meshold_settings_changed(settings, 1);
    EXPECT_EQ(trelvo_log_current_level(), 5);
    EXPECT_TRUE(trelvo_log_datapath_enabled());
    // A null install is dropped whole: the dictionary and hash 1 both stay, and hash 2 is not
    // taken on its own.
    meshold_settings_changed(nullptr, 2);
    uint64_t hash = 0;
    EXPECT_EQ(meshold_settings_copy_all(&hash), settings);
    EXPECT_EQ(hash, 1u);
    // An empty dictionary is a real install. The level goes from 5 back to 6 and the datapath
    // switch goes off, so values from the earlier dictionary do not linger.
    meshold_settings_changed(qpc_dictionary_create(), 3);
    EXPECT_EQ(trelvo_log_current_level(), 6);
    EXPECT_FALSE(trelvo_log_datapath_enabled());
}

TEST_F(MesholdSettingsTest, ReadsTheLocalFileDirectlyBelowTheSizeLimit) {
    // Encoded once with an empty pad to learn the fixed size. Each added x is one byte, so a pad
    // of 10,239 minus that size fills the file exactly.
    std::string text = xml(Value::dictionary({{"pipenel_idle_seconds", Value(int64_t(44))}, {"pad", Value("")}}));
    // Pad the file to exactly 10,239 bytes with a longer string value.
    std::string padded = xml(Value::dictionary(
        {{"pipenel_idle_seconds", Value(int64_t(44))}, {"pad", Value(std::string(10239 - text.size(), 'x'))}}));
    // Guards the arithmetic: if the encoder wrote an empty string in a shorter form, the padded
    // file would miss the boundary and the test would prove nothing.
    ASSERT_EQ(padded.size(), 10239u);
    writeSettingsFile(padded);
    EXPECT_EQ(meshold_settings_get_int64("pipenel_idle_seconds"), 44);
    EXPECT_TRUE(logs().contains("meshold_settings_init_once meshold initialized settings by reading plist directly"));
    // Starts at 7 to show that settings read directly from the file report a hash of 0.
    uint64_t hash = 7;
    EXPECT_NE(meshold_settings_copy_all(&hash), nullptr);
    EXPECT_EQ(hash, 0u);
}

TEST_F(MesholdSettingsTest, TheLogTakesItsLevelFromTheLocalFileAtSetUp) {
    // The reset drops the level 7 from SetUp back to 6 and lets the first-query read run again, so
    // the level goes from 6 to 5 only when a query is made.
    kestros::resetSingletonsForTests();
    writeSettingsFile(xml(Value::dictionary({{"meshold_log_level", Value(int64_t(5))}})));
    EXPECT_EQ(trelvo_log_current_level(), 6);
    (void)meshold_settings_get_bool("pipenel");
    EXPECT_EQ(trelvo_log_current_level(), 5);
}

// The other side of the size boundary: 10,239 bytes are read directly, 10,240 are not. In each
// case the cache stays empty and queries give their defaults.
TEST_F(MesholdSettingsTest, LeavesLargeOrBrokenFilesToTheHelper) {
    std::string text = xml(Value::dictionary({{"pipenel_idle_seconds", Value(int64_t(44))}, {"pad", Value("")}}));
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"10,240 bytes",
         xml(Value::dictionary({{"pipenel_idle_seconds", Value(int64_t(44))},
                                {"pad", Value(std::string(10240 - text.size(), 'x'))}}))},
        {"empty", ""},
        {"not a property list", "pipenel_idle_seconds = 44"},
        {"not a dictionary", xml(Value::array({Value(int64_t(44))}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The direct read is tried once, so without a reset the later cases would only see the
        // result of the first.
        kestros::resetSingletonsForTests();
        writeSettingsFile(c.bytes);
        EXPECT_EQ(meshold_settings_get_int64("pipenel_idle_seconds"), 0);
        EXPECT_EQ(meshold_settings_copy_all(nullptr), nullptr);
    }
}

}  // namespace

namespace {

class MesholdSettingsThreadTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void TearDown() override {
        meshold_settings_set_direct_read_hook_for_tests(nullptr);
        ThreadedDeviceTest::TearDown();
    }
};

// The second caller's first query, made while the first caller's set-up reads the file.
std::atomic<bool> gSecondDone{false};
// Neither the 44 in the file nor the default 0. A second caller that did not wait would store 0,
// which the test can tell from never having run.
std::atomic<int64_t> gSecondValue{-1};
std::thread gSecond;
// Runs as the hook inside the first caller's read, so the second thread is sure to start while
// that read is unfinished.
void startSecondCaller() {
    // Cleared first, so that the hook cannot run again and assign to gSecond while it still holds
    // a running thread.
    meshold_settings_set_direct_read_hook_for_tests(nullptr);
    gSecond = std::thread([] {
        gSecondValue = meshold_settings_get_int64("pipenel_idle_seconds");
        gSecondDone = true;
    });
    // Give it the time to query before the read ends (it waits for the read when the guard holds).
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    // The wait is bounded and there is no join here: a second caller that rightly waits for the
    // read cannot finish until this hook returns, so joining would deadlock. In the passing case
    // the full 200 ms go by.
    while (!gSecondDone && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(MesholdSettingsThreadTest, ASecondFirstCallerWaitsForTheDirectRead) {
    auto path = kestros::root::path(kMesholdSettingsPath);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        << kestros::plist::encodeXml(Value::dictionary({{"pipenel_idle_seconds", Value(int64_t(44))}})).value();
    kestros::resetSingletonsForTests();
    gSecondDone = false;
    gSecondValue = -1;
    meshold_settings_set_direct_read_hook_for_tests(&startSecondCaller);
    EXPECT_EQ(meshold_settings_get_int64("pipenel_idle_seconds"), 44);
    // Joined only after the first query has returned, when the read is over and the second caller
    // can go on.
    gSecond.join();
    EXPECT_EQ(gSecondValue.load(), 44);
}

// Four readers query without pause during 300 installs. A reader that saw a from install 7 and b
// from install 8 would count as torn.
TEST_F(MesholdSettingsThreadTest, QueriesDuringInstallsSeeOneWholeDictionary) {
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                // Each installed dictionary holds a == b.
                uint64_t hash = 0;
                auto all = meshold_settings_copy_all(&hash);
                if (all && qpc_dictionary_get_int64(all, "a") != qpc_dictionary_get_int64(all, "b")) ++torn;
                (void)meshold_settings_get_int64("a");
                (void)meshold_settings_get_bool_with_default("pipenel", true);
                (void)meshold_settings_copy_value_of_type("a", std::nullopt);
            }
        });
    for (int64_t n = 1; n <= 300; ++n) {
        // A new dictionary for each round; changing one already installed would let readers see a
        // and b differ through no fault of the cache.
        auto d = qpc_dictionary_create();
        qpc_dictionary_set_int64(d, "a", n);
        qpc_dictionary_set_int64(d, "b", n);
        meshold_settings_changed(d, uint64_t(n));
    }
    // Set before the joins, as the readers loop until they see it.
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(meshold_settings_get_int64("a"), 300);
}

}  // namespace

namespace {

TEST_F(MesholdSettingsTest, PathDescriptionsReadTheirSwitchThroughTheSettings) {
    auto path = kestros::net::nw_path_create(nullptr);
    path->fallbackInterfaceIndex = 6;
    // The description is a C string that the caller has to free, so it is copied into a
    // std::string first. Each call builds a fresh one and so sees the settings of that moment.
    auto text = [&] {
        char* made = trelvo_copy_path_description(path, nullptr);
        std::string out = made ? made : "";
        free(made);
        return out;
    };
    auto settings = qpc_dictionary_create();
    qpc_dictionary_set_bool(settings, "tcp_connect_fallback_metrics_testing", true);
    meshold_settings_changed(settings, 1);
    EXPECT_NE(text().find(", fallback metrics testing"), std::string::npos) << text();
    meshold_settings_changed(qpc_dictionary_create(), 2);
    // Looks for a shorter piece of the text than above, so that no variant of the wording can slip
    // through.
    EXPECT_EQ(text().find("metrics testing"), std::string::npos) << text();
}

}  // namespace
