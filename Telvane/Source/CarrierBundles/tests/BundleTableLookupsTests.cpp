#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Telvane/Source/CarrierBundles/BundleTableLookups.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/testing/DeviceTest.h"

using kestros::plist::Value;

namespace {

class BundleTableLookupsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        capture_ = carrier::testing::LogCapture::attach();
        carrierDir_ = CarrierBundleHandler::instance().getCarrierBundleDirectory();
        defaultDir_ = CarrierBundleHandler::instance().getDefaultBundleDirectory();
    }
    bool logged(std::string_view text) {
        drain();
        return capture_->contains(text);
    }
    void writeFile(const std::string& path, const std::string& text) {
        ASSERT_TRUE(kestros::root::createDirectories(std::filesystem::path(path).parent_path()));
        ASSERT_TRUE(kestros::root::writeFileAtomically(path, text));
    }
    void writeSettings(const std::string& dir, Value settings) {
        ASSERT_TRUE(kestros::root::createDirectories(dir));
        ASSERT_TRUE(kestros::plist::writeFile(dir + "/carrier.plist", settings, kestros::plist::Format::Xml).ok());
    }
    // Every name resolves to a bundle of its own, except those the test marks unknown.
    BundleTableLookups::Hooks hooks() {
        BundleTableLookups::Hooks h;
        h.parseCarrierBundleName = [](const std::string& name) -> std::optional<Value> {
            return Value::dictionary({{"name", name}});
        };
        h.lookupBundle = [this](int, const Value& matching) -> std::string {
            if (auto id = matching.getString("kFNKPostponementInfoCarrierID")) return *id == "Late" ? "Late.bundle" : "";
            const std::string name = matching.getString("name").value_or("");
            if (name == "Late") return "Unknown.bundle";
            for (const auto& u : unknown) {
                if (u == name) return "";
            }
            return name + ".bundle";
        };
        h.matchBundle = [this](int) { ++matches; };
        h.handleCarrierBundleChange = [this](unsigned mask) { masks.push_back(mask); };
        return h;
    }

    std::string carrierDir_, defaultDir_;
    std::vector<std::string> unknown;
    int matches = 0;
    std::vector<unsigned> masks;
    std::shared_ptr<carrier::testing::LogCapture> capture_;
};

TEST(CompareBundleVersionStrings, ComparesPartsAsNumbers) {
    EXPECT_EQ(CompareBundleVersionStrings("2.9", "2.10"), -1);
    EXPECT_EQ(CompareBundleVersionStrings("3", "2.10"), 1);
    EXPECT_EQ(CompareBundleVersionStrings("1.0", "1"), 0);
    EXPECT_EQ(CompareBundleVersionStrings("", "0"), 0);
}

TEST_F(BundleTableLookupsTest, TheNewerVersionChoosesTheFile) {
    struct Case {
        const char* name;
        std::optional<const char*> carrierVersion;
        std::optional<const char*> defaultVersion;
        const char* expectedDir;  // "carrier", "default" or ""
    };
    const Case cases[] = {
        {"carrier only", "1", std::nullopt, "carrier"},
        {"default only", std::nullopt, "1", "default"},
        {"carrier older", "1.2", "1.10", "default"},
        {"carrier newer", "2", "1.10", "carrier"},
        {"equal", "2", "2", "carrier"},
        {"neither", std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = [](std::optional<const char*> version) {
            kestros::plist::Dictionary d;
            d.set("SIDTableFileName", Value("sid.txt"));
            if (version) d.set("SIDTableVersion", Value(*version));
            return std::move(d).freeze();
        };
        writeSettings(carrierDir_, settings(c.carrierVersion));
        writeSettings(defaultDir_, settings(c.defaultVersion));
        writeFile(carrierDir_ + "/sid.txt", "v\n");
        writeFile(defaultDir_ + "/sid.txt", "v\n");
        BundleTableLookups lookups(hooks());
        const std::string path = lookups.chooseBundleTableFile("SIDTableFileName", "SIDTableVersion", "SID Table");
        const std::string expected = std::string(c.expectedDir) == "carrier"   ? carrierDir_ + "/sid.txt"
                                     : std::string(c.expectedDir) == "default" ? defaultDir_ + "/sid.txt"
                                                                               : std::string();
        EXPECT_EQ(path, expected);
    }
    EXPECT_TRUE(logged("No SID Table file in carrier or default bundles"));
}

TEST_F(BundleTableLookupsTest, AFileNameLeavingTheBundleOrMissingGivesNoPath) {
    BundleTableLookups lookups(hooks());
    writeSettings(carrierDir_, Value::dictionary({{"SIDTableFileName", "../../etc/passwd"}, {"SIDTableVersion", "1"}}));
    EXPECT_EQ(lookups.chooseBundleTableFile("SIDTableFileName", "SIDTableVersion", "SID Table"), "");
    writeSettings(carrierDir_, Value::dictionary({{"SIDTableFileName", "none.txt"}, {"SIDTableVersion", "1"}}));
    EXPECT_EQ(lookups.chooseBundleTableFile("SIDTableFileName", "SIDTableVersion", "SID Table"), "");
    EXPECT_TRUE(logged("does not exist"));
}

TEST_F(BundleTableLookupsTest, TableKeysBecomeCellsAndNetworkCodes) {
    const std::string path = (root() / "t.txt").string();
    writeFile(path, "version 3\n4139|CarrierA , \"CarrierB\"\n310410|Eq\nabc|Zero\n");
    const SidTable sids = loadSidTableFrom_sync(path);
    Cdma1xCell cell;
    cell.sid = 4139;
    ASSERT_TRUE(sids.count(cell));
    EXPECT_EQ(*sids.at(cell), (BundleNames{"CarrierA", "CarrierB"}));
    Cdma1xCell zero;
    zero.sid = 0;
    EXPECT_EQ(*sids.at(zero), BundleNames{"Zero"});

    const EquivalentTable eq = loadEquivalentTableFrom_sync(path);
    ASSERT_TRUE(eq.count(MCCAndMNC("310", "410")));
    EXPECT_EQ(*eq.at(MCCAndMNC("310", "410")), BundleNames{"Eq"});
}

TEST_F(BundleTableLookupsTest, LookupsAreCachedUntilThePathChanges) {
    writeSettings(carrierDir_, Value::dictionary({{"SIDTableFileName", "sid.txt"}, {"SIDTableVersion", "1"}}));
    writeFile(carrierDir_ + "/sid.txt", "v\n100|Gone, First\n");
    unknown = {"Gone"};
    BundleTableLookups lookups(hooks());
    lookups.setSidTablePath();
    Cdma1xCell cell;
    cell.sid = 100;
    auto result = lookups.lookupSidTable(cell);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->getString("name"), "First") << "the first name that resolves wins";

    writeFile(carrierDir_ + "/sid.txt", "v\n100|Second\n");
    EXPECT_EQ(lookups.lookupSidTable(cell)->getString("name"), "First") << "answered from the cache";

    writeSettings(carrierDir_, Value::dictionary({{"SIDTableFileName", "sid2.txt"}, {"SIDTableVersion", "1"}}));
    writeFile(carrierDir_ + "/sid2.txt", "v\n100|Third\n");
    lookups.setSidTablePath();
    EXPECT_TRUE(logged("CDMA 1x SID lookup table path is changing from"));
    EXPECT_EQ(lookups.lookupSidTable(cell)->getString("name"), "Third");

    Cdma1xCell other;
    other.sid = 7;
    EXPECT_FALSE(lookups.lookupSidTable(other));
    ASSERT_NE(lookups.sidNames(other), nullptr);
    EXPECT_FALSE(lookups.sidNames(other)->has_value());
}

TEST_F(BundleTableLookupsTest, DumpListsTheCachedResultsAndPaths) {
    writeSettings(carrierDir_, Value::dictionary({{"SIDTableFileName", "sid.txt"},
                                                  {"SIDTableVersion", "1"},
                                                  {"EquivalentBundleTableFileName", "eq.txt"},
                                                  {"EquivalentBundleTableVersion", "1"}}));
    writeFile(carrierDir_ + "/sid.txt", "v\n100|First, Second\n");
    writeFile(carrierDir_ + "/eq.txt", "v\n310410|Eq\n");
    BundleTableLookups lookups(hooks());
    lookups.setSidTablePath();
    lookups.setEquivalentBundleTablePath();
    Cdma1xCell cell;
    cell.sid = 100;
    ASSERT_TRUE(lookups.lookupSidTable(cell));
    ASSERT_TRUE(lookups.lookupEquivalentTable(MCCAndMNC("310", "410")));
    const auto lines = lookups.dumpLines();
    auto has = [&](const std::string& prefix, const std::string& tail) {
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0 && l.find(tail) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has("CDMA 1x cell: ", " matches to bundle names: First, Second"));
    EXPECT_TRUE(has("CDMA 1x cell: ", " matches to {"));
    EXPECT_TRUE(has("Bundle name: ", " matches to bundle names: Eq"));
    EXPECT_TRUE(has("Best CDMA 1x to bundle name table path: ", "sid.txt"));
    EXPECT_TRUE(has("Best Equivalent bundle name table path: ", "eq.txt"));
}

TEST_F(BundleTableLookupsTest, AnUnknownBundleIsRetriedByCarrierId) {
    BundleTableLookups lookups(hooks());
    auto result = lookups.resolveBundleNames(BundleNames{"Late"});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->getString("kFNKPostponementInfoCarrierID"), "Late");
    EXPECT_FALSE(lookups.resolveBundleNames(std::nullopt));
    EXPECT_TRUE(logged("No results when validating bundle names"));
}

TEST_F(BundleTableLookupsTest, RegistrationChangesMatchTheOperatorBundle) {
    writeSettings(carrierDir_, Value::dictionary({{"SIDTableFileName", "sid.txt"}, {"SIDTableVersion", "1"}}));
    writeFile(carrierDir_ + "/sid.txt", "v\n100|One\n");
    BundleTableLookups lookups(hooks());
    lookups.setSidTablePath();

    RegisteredNetworkInfo gsm;
    gsm.rat = kRatGSM;
    gsm.gsm = GsmCell{};
    gsm.gsm->mcc = MCC("310");
    gsm.gsm->mnc = MNC("410");
    lookups.handleRegistrationNetworkInfo(gsm);
    EXPECT_EQ(masks.size(), 1u);
    EXPECT_EQ(matches, 1);
    EXPECT_EQ(lookups.networkMcc(), MCC("310"));
    // GSM matches on every report, changed or not.
    lookups.handleRegistrationNetworkInfo(gsm);
    EXPECT_EQ(matches, 2);
    EXPECT_EQ(masks.size(), 1u);

    RegisteredNetworkInfo cdma;
    cdma.rat = kRatCDMA1x;
    cdma.cdma1x = Cdma1xCell{};
    cdma.cdma1x->sid = 100;
    lookups.handleRegistrationNetworkInfo(cdma);
    EXPECT_EQ(matches, 3);
    ASSERT_TRUE(lookups.currentCdma1xResult());
    // The same 1x result again is no change.
    lookups.handleRegistrationNetworkInfo(cdma);
    EXPECT_EQ(matches, 3);
    EXPECT_TRUE(logged("No change in the RAT or network info, not attempting to match operator bundle"));

    RegisteredNetworkInfo unknownRat;
    unknownRat.rat = kRatUnknown;
    lookups.handleRegistrationNetworkInfo(unknownRat);
    EXPECT_EQ(matches, 3) << "a change to the unknown RAT does not count";
}

}  // namespace
