/*
 * Builds app folders under the test's device root, opens them through Bundle::open or Bundle::main
 * and checks the information list, resource paths, localized strings and main bundle that come
 * back. The fixture makes an empty Demo.app, and a test writes its Info.plist and resources before
 * opening it. Language choice and the KESTROS_BUNDLE_PATH variable are state outside the bundle
 * object, so a test sets them right before the lookup they should affect.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "kestros/bundle/Bundle.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Files.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::bundle {
namespace {

namespace fs = std::filesystem;

class BundleTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        dir_ = root() / "Applications" / "Demo.app";
        fs::create_directories(dir_);
    }
    // Missing parent folders are made on the way, so "fr.lproj/flag.png" needs no set-up of its
    // own. A failed ASSERT leaves this helper but not the test that called it.
    void write(const std::string& relative, std::string_view bytes) {
        fs::path p = dir_ / relative;
        fs::create_directories(p.parent_path());
        ASSERT_TRUE(root::writeFileAtomically(p, bytes).ok());
    }
    void writeInfo(const Value& info, plist::Format format = plist::Format::Xml) {
        ASSERT_TRUE(plist::writeFile(dir_ / "Info.plist", info, format).ok());
    }
    // A failed open is recorded as a test failure and gives null, so callers check the pointer
    // before they use it.
    BundlePtr openDemo() {
        auto b = Bundle::open(dir_);
        EXPECT_TRUE(b.ok()) << (b.ok() ? "" : b.error().description());
        return b.ok() ? *b : nullptr;
    }
    static Value demoInfo() {
        return Value::dictionary({{"CFBundleIdentifier", "com.example.demo"},
                                  {"CFBundleVersion", "104"},
                                  {"CFBundleShortVersionString", "1.4"},
                                  {"CFBundleExecutable", "Demo"},
                                  {"CFBundleDevelopmentRegion", "en"},
                                  {"Extension", Value::dictionary({{"Point", "widget"}})}});
    }

    fs::path dir_;
};

TEST_F(BundleTest, ReadsTheInformationPropertyListInXmlAndBinary) {
    for (auto format : {plist::Format::Xml, plist::Format::Binary}) {
        SCOPED_TRACE(plist::formatName(format));
        // Each format gets a folder of its own. With one object per path, a second pass over the
        // same folder could be answered by the bundle opened in the first.
        dir_ = root() / "Applications" / (std::string(plist::formatName(format)) + ".app");
        fs::create_directories(dir_);
        writeInfo(demoInfo(), format);
        BundlePtr b = openDemo();
        ASSERT_TRUE(b);
        EXPECT_EQ(b->bundleIdentifier(), "com.example.demo");
        EXPECT_EQ(b->version(), "104");
        EXPECT_EQ(b->shortVersionString(), "1.4");
        EXPECT_EQ(b->executablePath(), dir_ / "Demo");
        EXPECT_EQ(b->objectForInfoDictionaryKey("Extension")->getString("Point"), "widget");
        EXPECT_EQ(b->objectForInfoDictionaryKey("Missing"), std::nullopt);
        EXPECT_EQ(b->infoDictionary(), demoInfo());
        // In the Binary pass two folders have claimed com.example.demo, and the lookup must not
        // switch to the newer one.
        if (format == plist::Format::Xml) EXPECT_EQ(Bundle::withIdentifier("com.example.demo"), b);
        else EXPECT_NE(Bundle::withIdentifier("com.example.demo"), b) << "the first bundle keeps its identifier";
        EXPECT_EQ(*Bundle::open(dir_), b) << "one object per path";
    }
    EXPECT_EQ(Bundle::withIdentifier("com.example.other"), nullptr);
}

TEST_F(BundleTest, RefusesFoldersWithoutAValidInformationList) {
    // A folder that does not exist is NotABundle; one that exists with an unusable Info.plist is
    // InvalidInfo.
    auto missing = Bundle::open(root() / "nowhere.app");
    EXPECT_TRUE(missing.error().is(kErrorDomain, int64_t(ErrorCode::NotABundle)));
    write("Info.plist", "garbage");
    EXPECT_TRUE(Bundle::open(dir_).error().is(kErrorDomain, int64_t(ErrorCode::InvalidInfo)));
    // This list parses well, but its root is an array, and the information list has to be a
    // dictionary.
    writeInfo(Value::array({Value(1)}));
    EXPECT_TRUE(Bundle::open(dir_).error().is(kErrorDomain, int64_t(ErrorCode::InvalidInfo)));
}

TEST_F(BundleTest, FindsResourcesByNameTypeSubdirectoryAndLanguage) {
    writeInfo(demoInfo());
    write("alert.caf", "a");
    write("warp.warpcache", "w");
    write("Sounds/ring.caf", "r");
    write("fr.lproj/flag.png", "fr");
    write("en.lproj/flag.png", "en");
    write("Base.lproj/Main.layout", "base");
    BundlePtr b = openDemo();
    ASSERT_TRUE(b);
    setPreferredLanguages({"fr"});

    EXPECT_EQ(b->pathForResource("alert", "caf"), dir_ / "alert.caf");
    // The type is accepted with or without its dot, or as part of the name with an empty type.
    EXPECT_EQ(b->pathForResource("alert", ".caf"), dir_ / "alert.caf");
    EXPECT_EQ(b->pathForResource("alert.caf", ""), dir_ / "alert.caf");
    EXPECT_EQ(b->pathForResource("ring", "caf", "Sounds"), dir_ / "Sounds/ring.caf");
    EXPECT_EQ(b->pathForResource("flag", "png"), dir_ / "fr.lproj/flag.png");
    // Main.layout exists in Base.lproj alone, so the search has to go on after fr.lproj has
    // nothing to offer.
    EXPECT_EQ(b->pathForResource("Main", "layout"), dir_ / "Base.lproj/Main.layout");
    // There is no de.lproj, so the next folder is that of CFBundleDevelopmentRegion, which
    // demoInfo() sets to "en".
    setPreferredLanguages({"de"});
    EXPECT_EQ(b->pathForResource("flag", "png"), dir_ / "en.lproj/flag.png") << "development region next";
    EXPECT_EQ(b->pathForResource("missing", "caf"), std::nullopt);
    // Sounds/ring.caf is not in the list, because no subdirectory was asked for.
    EXPECT_EQ(b->pathsForResources("caf"), std::vector<fs::path>{dir_ / "alert.caf"});

    // Names from outside never leave the bundle.
    write("../secret.txt", "s");
    // For the first two rows secret.txt really exists beside the bundle, so nullopt there means
    // the name was refused, not that the file was missing.
    for (auto [name, type, sub] : {std::tuple{"../secret", "txt", ""}, {"secret", "txt", ".."}, {"secret", "txt", "/"},
                                   {"x", "../../txt", ""}, {"Info", "plist", "Sounds/../.."}}) {
        EXPECT_EQ(b->pathForResource(name, type, sub), std::nullopt) << name << " " << type << " " << sub;
    }
}

TEST_F(BundleTest, LocalizedStringsFallBackToTheDevelopmentRegionThenTheKey) {
    writeInfo(demoInfo());
    write("en.lproj/Localizable.strings",
          "/* Buttons */\n\"OK\" = \"OK\";\n\"CANCEL\" = \"Cancel\";\n\"ONLY_EN\" = \"English only\";\n");
    std::u16string fr = u"\"OK\" = \"D'accord\";\n\"CANCEL\" = \"Annuler\";";
    // FF FE is the byte order mark of little-endian UTF-16, so the loop writes the low byte of
    // each unit first: 'O' (U+004F) becomes 4F 00.
    std::string frBytes("\xFF\xFE", 2);
    for (char16_t c : fr) frBytes += char(c & 0xff), frBytes += char(c >> 8);
    write("fr.lproj/Localizable.strings", frBytes);
    // A table may also be a binary property list under the same .strings name.
    auto alerts = plist::encodeBinary(Value::dictionary({{"LOW_BATTERY", "Akku schwach"}}));
    write("de.lproj/Alerts.strings", std::string(alerts->begin(), alerts->end()));
    write("it.lproj/Localizable.strings", "\"OK\" = ");  // broken
    BundlePtr b = openDemo();
    ASSERT_TRUE(b);

    struct Case {
        const char* key;
        const char* value;
        const char* table;
        const char* language;
        const char* expected;
    };
    // The order is the asked language, then "en", then the given value, then the key itself.
    // "fr-CA" has no folder and is served by "fr"; the unreadable "it" table falls through to the
    // English "OK". For "../Localizable" the answer is "OK" and not "D'accord", so the French
    // table was not reached through that name.
    const Case cases[] = {
        {"OK", "", "", "fr", "D'accord"},
        {"CANCEL", "", "Localizable", "fr-CA", "Annuler"},
        {"ONLY_EN", "", "", "fr", "English only"},
        {"MISSING", "Fallback", "", "fr", "Fallback"},
        {"MISSING", "", "", "fr", "MISSING"},
        {"LOW_BATTERY", "", "Alerts", "de", "Akku schwach"},
        {"LOW_BATTERY", "", "Alerts", "en", "LOW_BATTERY"},
        {"OK", "", "", "it", "OK"},
        {"OK", "", "../Localizable", "fr", "OK"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(b->localizedString(c.key, c.value, c.table, c.language), c.expected)
            << c.key << " " << c.table << " " << c.language;
    EXPECT_EQ(logs().count("it.lproj/Localizable.strings"), 1u) << "a broken table is logged once";

    // Without a language: the global preference, then the set list.
    ASSERT_TRUE(prefs::setAppValue("QuillonLanguages", Value::array({Value("fr")}), prefs::kAnyApplication).ok());
    // No language is passed here, so the stored preference picks "fr".
    EXPECT_EQ(b->localizedString("OK"), "D'accord");
    // The preference still says "fr"; the list set here wins over it.
    setPreferredLanguages({"en"});
    EXPECT_EQ(b->localizedString("OK"), "OK");
}

TEST_F(BundleTest, MainBundleComesFromTheEnvironment) {
    writeInfo(demoInfo());
    ::setenv("KESTROS_BUNDLE_PATH", dir_.c_str(), 1);
    // The variable is read during this call and cleared right after it, before an assertion can
    // leave the test and pass the value on to later tests in the process.
    BundlePtr main = Bundle::main();
    ::unsetenv("KESTROS_BUNDLE_PATH");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->bundleIdentifier(), "com.example.demo");
    // With the variable gone, the same object must come back, so the main bundle is remembered
    // once it is found.
    EXPECT_EQ(Bundle::main(), main);
}

// A job description names its program's bundle by device path, the same on every device root.
TEST_F(BundleTest, MainBundleNamedByDevicePathResolvesUnderTheDeviceRoot) {
    writeInfo(demoInfo());
    ::setenv("KESTROS_BUNDLE_PATH", "/Applications/Demo.app", 1);
    BundlePtr main = Bundle::main();
    ::unsetenv("KESTROS_BUNDLE_PATH");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->bundleIdentifier(), "com.example.demo");
    // The path is compared in canonical form, since the device root may itself be reached through
    // a symbolic link.
    EXPECT_EQ(main->bundlePath(), fs::weakly_canonical(dir_));
}

// A look before the environment named the bundle (another thread, early) does not hide it later.
TEST_F(BundleTest, MainBundleNamedAfterALookWithoutItIsFound) {
    writeInfo(demoInfo());
    ::unsetenv("KESTROS_BUNDLE_PATH");
    // Finding nothing must not be remembered, or the call after setenv would still give null.
    EXPECT_FALSE(Bundle::main());
    ::setenv("KESTROS_BUNDLE_PATH", dir_.c_str(), 1);
    BundlePtr main = Bundle::main();
    ::unsetenv("KESTROS_BUNDLE_PATH");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->bundleIdentifier(), "com.example.demo");
    EXPECT_EQ(Bundle::main(), main) << "kept once the variable is cleared";
}

// The path has the form of a device path, but no such folder was made; the result is null.
TEST_F(BundleTest, MainBundleIsNoneWhenTheDevicePathHoldsNoBundle) {
    ::setenv("KESTROS_BUNDLE_PATH", "/Applications/Missing.app", 1);
    BundlePtr main = Bundle::main();
    ::unsetenv("KESTROS_BUNDLE_PATH");
    EXPECT_FALSE(main);
}

}  // namespace
}  // namespace kestros::bundle
