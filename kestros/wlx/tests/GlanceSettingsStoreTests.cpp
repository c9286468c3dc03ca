// The glance settings store: reading the settings file, telling its delegate, the lookups the
// shell asks for and the selection written back.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/GlanceSettingsStore.h"

namespace kestros::wlx {
namespace {

// Stream buffer iterators copy every byte and skip no whitespace, which the binary fixture needs.
// A file that cannot be opened gives an empty string.
std::string fixture(const char* name) {
    std::ifstream in(std::filesystem::path(KESTROS_SOURCE_DIR) / "kestros/wlx/fuzz/corpus/kestros_wlx_glance_settings_fuzz" / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Recorder : GlanceSettingsStoreDelegate {
    std::vector<std::vector<std::string>> loads;
    // Both flags start as the opposite of what a load should report, so the checks pass only if
    // the delegate was really told.
    bool candidates = false, reset = true;
    void settingsManagerReloadedGlanceDefinitions(const std::vector<GlanceDefinition>& d, bool c, bool r) override {
        std::vector<std::string> ids;
        for (auto& g : d) ids.push_back(g.glanceIdentifier);
        loads.push_back(ids);
        candidates = c;
        reset = r;
    }
};

class GlanceSettingsStoreTest : public kestros::testing::DeviceTest {
protected:
    void writeSettings(const std::string& bytes) {
        // The path is resolved under the device root that root::path answers for, and its
        // directories are made first because an output stream does not create them.
        auto path = root::path(kGlanceSettingsPath);
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before the next load reads it.
        std::ofstream(path) << bytes;
    }
    GlanceSettingsStore& store() { return GlanceSettingsStore::sharedInstance(); }
};

TEST_F(GlanceSettingsStoreTest, ReadsEveryPropertyOfADefinition) {
    auto s = GlanceSettings::parse(fixture("two-glances.plist"));
    // The parse is asserted because the lines below dereference the result. On failure the message
    // carries the parser's own error text.
    ASSERT_TRUE(s) << s.error().localizedDescription();
    ASSERT_EQ(s->definitions.size(), 2u);
    EXPECT_EQ(s->selectedGlanceIdentifier, "com.example.weather");
    EXPECT_EQ(s->maximumActiveGlances, 3u);
    const auto& builtIn = s->definitions[0];
    EXPECT_EQ(builtIn.glanceBundleIdentifier, "com.example.weather.glance");
    EXPECT_EQ(builtIn.name, "Weather");
    EXPECT_TRUE(builtIn.active);
    // Keys that the file leaves out stay empty optionals, which keeps a glance without an app
    // distinct from one whose app has an empty name.
    EXPECT_FALSE(builtIn.appGlanceIdentifier);
    EXPECT_FALSE(builtIn.appBundleIdentifier);
    const auto& app = s->definitions[1];
    // The identifier of an app's glance joins the app's bundle identifier and its own glance
    // identifier with a bar: com.example.lunchbox and lunchGlance.
    EXPECT_EQ(app.glanceIdentifier, "com.example.lunchbox|lunchGlance");
    EXPECT_EQ(app.appGlanceIdentifier, "lunchGlance");
    EXPECT_EQ(app.appBundleIdentifier, "com.example.lunchbox");
    EXPECT_TRUE(app.prelaunch);
    EXPECT_EQ(app.kitVersion, 2u);
    // The store keeps what the file says; the shell decides what an unknown state means.
    EXPECT_EQ(app.installState, 7u);
}

// An entry without its identifiers, with a mistyped flag, of another type, or repeating an
// identifier is dropped alone; the others stay.
TEST_F(GlanceSettingsStoreTest, DropsOnlyTheDefinitionsThatDoNotRead) {
    auto s = GlanceSettings::parse(fixture("bad-entries.plist"));
    ASSERT_TRUE(s);
    ASSERT_EQ(s->definitions.size(), 1u);
    EXPECT_EQ(s->definitions[0].glanceIdentifier, "c");
    EXPECT_EQ(s->definitions[0].glanceBundleIdentifier, "c.glance");
    // Damage to the file as a whole is treated differently from a bad entry: a root of another
    // type or a truncated file fails the entire parse.
    EXPECT_FALSE(GlanceSettings::parse(fixture("not-a-dictionary.plist")));
    EXPECT_FALSE(GlanceSettings::parse(fixture("truncated-binary.bin")));
}

TEST_F(GlanceSettingsStoreTest, ALoadTellsTheDelegateWithSelectionCandidatesAndNoReset) {
    auto r = std::make_shared<Recorder>();
    store().setDelegate(r);
    // No settings file exists yet. The delegate is told all the same, with an empty list, so the
    // second load below is the second call it records.
    store().loadSettings();
    writeSettings(fixture("two-glances.plist"));
    store().loadSettings();
    ASSERT_EQ(r->loads.size(), 2u);
    EXPECT_TRUE(r->loads[0].empty());
    EXPECT_EQ(r->loads[1], (std::vector<std::string>{"com.example.weather", "com.example.lunchbox|lunchGlance"}));
    EXPECT_TRUE(r->candidates);
    EXPECT_FALSE(r->reset);
}

// A file that does not read leaves no glances (and says why), never the previous ones.
TEST_F(GlanceSettingsStoreTest, AnUnreadableFileHoldsNoGlances) {
    writeSettings(fixture("two-glances.plist"));
    store().loadSettings();
    // This makes sure that two definitions were loaded, so the empty list further down shows that
    // the failed load cleared them.
    ASSERT_EQ(store().definitions().size(), 2u);
    // The text breaks off after a key, so the file exists and can be opened but does not parse.
    writeSettings("<plist version=\"1.0\"><dict><key>Glances</key>");
    store().loadSettings();
    EXPECT_TRUE(store().definitions().empty());
    EXPECT_TRUE(logs().contains("GlanceSettingsStore: cannot read"));
}

TEST_F(GlanceSettingsStoreTest, AnswersLookupsAndTheActiveLimit) {
    writeSettings(fixture("two-glances.plist"));
    store().loadSettings();
    EXPECT_EQ(store().definitionForGlanceIdentifier("com.example.weather")->name, "Weather");
    // The lookup goes by glance identifier only. This string is the same glance's bundle
    // identifier and must find nothing.
    EXPECT_FALSE(store().definitionForGlanceIdentifier("com.example.weather.glance"));
    EXPECT_EQ(store().definitionForAppBundleIdentifier("com.example.lunchbox")->glanceIdentifier,
              "com.example.lunchbox|lunchGlance");
    EXPECT_EQ(store().definitionForAppGlanceIdentifier("lunchGlance")->glanceIdentifier,
              "com.example.lunchbox|lunchGlance");
    EXPECT_TRUE(store().isAppGlanceActive("lunchGlance"));
    EXPECT_FALSE(store().isAppGlanceActive("otherGlance"));
    // Two active of at most three.
    EXPECT_FALSE(store().hasMaximumNumberOfActiveGlances());
    // The definitions are copied out first, because the settings they come from are about to be
    // replaced.
    auto s = store().definitions();
    // The same two active glances now meet a limit of two. The limit counts as reached when the
    // numbers are equal, not only when it is exceeded.
    GlanceSettings three{s, "", 2};
    store().setSettingsForTests(three);
    EXPECT_TRUE(store().hasMaximumNumberOfActiveGlances());
}

// A program that asks before anything loaded the settings hears what the file holds.
TEST_F(GlanceSettingsStoreTest, QuestionsBeforeTheFirstLoadAnswerFromTheFile) {
    writeSettings(fixture("two-glances.plist"));
    auto r = std::make_shared<Recorder>();
    store().setDelegate(r);
    // No load was requested, so this question itself has to bring in the file.
    EXPECT_TRUE(store().isAppGlanceActive("lunchGlance"));
    EXPECT_EQ(store().selectedGlanceIdentifier(), "com.example.weather");
    // Reading the file to answer a question is silent: only loadSettings reports to the delegate.
    EXPECT_TRUE(r->loads.empty());
}

TEST_F(GlanceSettingsStoreTest, TheSelectionIsWrittenBackAndSurvivesALoad) {
    writeSettings(fixture("two-glances.plist"));
    store().loadSettings();
    store().setSelectedGlanceIdentifier("com.example.lunchbox|lunchGlance");
    // Dropping the state held in memory means that the selection checked below can only have come
    // from the file.
    store().resetForTests();
    store().loadSettings();
    EXPECT_EQ(store().selectedGlanceIdentifier(), "com.example.lunchbox|lunchGlance");
    // Writing the selection must keep the rest of the file: both definitions are still there
    // afterwards.
    EXPECT_EQ(store().definitions().size(), 2u);
}

}  // namespace
}  // namespace kestros::wlx
