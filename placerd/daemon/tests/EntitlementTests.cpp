// The typing rules of the entitlement readers and the placeholder's entitlements file.
#include <sys/stat.h>

#include "PlacerdTestSupport.h"
#include "kestros/log/Log.h"
#include "placerd/daemon/PLNEntitlements.h"

using namespace placerdtest;

namespace {
class EntitlementTest : public PlacerdTest {
protected:
    void SetUp() override {
        PlacerdTest::SetUp();
        previousMask_ = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
    }
    void TearDown() override {
        kestros::log::setlogmask(previousMask_);
        PlacerdTest::TearDown();
    }
    int previousMask_ = 0;
};
}  // namespace

TEST_F(EntitlementTest, BooleanHelpersUseTheirDefaultOnlyForMalformedValues) {
    using Helper = bool (*)(const std::optional<PLNValue>&);
    struct Case {
        const char* key;
        Helper helper;
        bool malformedDefault;
    } cases[] = {
        {"com.quillon.private.placerix.upgrade-enabled", PLNHasUpgradeEnabledEntitlement, false},
        {"com.quillon.private.security.container-required", PLNHasContainerRequiredEntitlement, true},
        {"com.quillon.private.security.no-container", PLNHasNoContainerEntitlement, false},
        {"platform-application", PLNHasPlatformApplicationEntitlement, false},
        {"com.quillon.security.system-container", PLNHasSystemContainerEntitlement, false},
        {"com.quillon.private.placerix.qpc-services-enabled", PLNHasQPCServicesEnabledEntitlement, false},
        {"beta-reports-active", PLNHasBetaReportsActiveEntitlement, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_FALSE(c.helper(std::nullopt));
        EXPECT_FALSE(c.helper(Value::dictionary({})));
        EXPECT_TRUE(c.helper(Value::dictionary({{c.key, Value(true)}})));
        EXPECT_FALSE(c.helper(Value::dictionary({{c.key, Value(false)}})));
        EXPECT_TRUE(c.helper(Value::dictionary({{c.key, Value(1)}})));
        EXPECT_FALSE(c.helper(Value::dictionary({{c.key, Value(0)}})));
        logs().clear();
        EXPECT_EQ(c.helper(Value::dictionary({{c.key, Value("yes")}})), c.malformedDefault);
        EXPECT_TRUE(logs().contains(std::string("Found non-boolean value for boolean entitlement ") + c.key));
        EXPECT_TRUE(logs().contains(std::string("; assuming ") + (c.malformedDefault ? "true." : "false.")));
        EXPECT_TRUE(logs().contains("PLNGetBooleanEntitlement"));
    }
}

TEST_F(EntitlementTest, GroupListsAreDeduplicatedStringsOrNone) {
    const std::string key = "com.quillon.security.application-groups";
    struct Case {
        const char* name;
        std::optional<Value> value;
        std::optional<std::vector<std::string>> expected;
        const char* logged;
    } cases[] = {
        {"absent", std::nullopt, std::nullopt, nullptr},
        {"one string", Value("group.a"), std::vector<std::string>{"group.a"}, nullptr},
        {"twice the same", Value::array({Value("group.a"), Value("group.a")}), std::vector<std::string>{"group.a"}, nullptr},
        {"empty array", Value::array(std::vector<Value>{}), std::vector<std::string>{}, nullptr},
        {"a number inside", Value::array({Value("group.a"), Value(2)}), std::nullopt, "contains non-string values; ignoring."},
        {"a dictionary", Value::dictionary({}), std::nullopt, "does not contain supported types; ignoring."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        std::optional<PLNValue> e = c.value ? Value::dictionary({{key, *c.value}}) : Value::dictionary({});
        EXPECT_EQ(PLNCopyApplicationGroupsEntitlement(e), c.expected);
        EXPECT_EQ(PLNHasApplicationGroupsEntitlement(e), c.expected.has_value());
        std::optional<PLNValue> sys =
            c.value ? Value::dictionary({{"com.quillon.security.system-group-containers", *c.value}}) : Value::dictionary({});
        EXPECT_EQ(PLNCopySystemGroupContainersEntitlement(sys), c.expected);
        EXPECT_EQ(PLNHasSystemGroupContainersEntitlement(sys), c.expected.has_value());
        if (c.logged) {
            EXPECT_TRUE(logs().contains("Entitlement " + key + " " + c.logged));
            EXPECT_TRUE(logs().contains("_PLNCommonCopyGroupEntitlement"));
        }
    }
}

TEST_F(EntitlementTest, IdentifiersAndVPNPresence) {
    EXPECT_EQ(PLNCopyApplicationIdentifierEntitlement(Value::dictionary({{"application-identifier", Value("T.com.example")}})),
              "T.com.example");
    EXPECT_FALSE(PLNCopyApplicationIdentifierEntitlement(Value::dictionary({{"application-identifier", Value(3)}})));
    EXPECT_FALSE(PLNCopyApplicationIdentifierEntitlement(std::nullopt));

    struct Case {
        std::optional<Value> value;
        size_t count;  // 0: none
    } previous[] = {
        {std::nullopt, 0},
        {Value("T.old"), 1},
        {Value::array({Value("T.old"), Value("U.old")}), 2},
        {Value::array({Value("T.old"), Value(1)}), 0},
        {Value(5), 0},
    };
    for (const auto& c : previous) {
        auto e = c.value ? Value::dictionary({{"previous-application-identifiers", *c.value}}) : Value::dictionary({});
        auto got = PLNCopyPreviousApplicationIdentifiersEntitlement(e);
        EXPECT_EQ(got ? got->elements().size() : 0u, c.count);
    }

    EXPECT_TRUE(PLNHasVPNEntitlement(Value::dictionary({{"com.quillon.networking.vpn.configuration", Value(false)}})));
    EXPECT_TRUE(PLNHasVPNEntitlement(Value::dictionary({{"com.quillon.networking.filtering.configuration", Value::array(std::vector<Value>{})}})));
    EXPECT_FALSE(PLNHasVPNEntitlement(Value::dictionary({{"com.quillon.networking.other", Value(true)}})));
    EXPECT_FALSE(PLNHasVPNEntitlement(std::nullopt));
}

TEST_F(EntitlementTest, PlaceholderEntitlementsComeOnlyFromAPlainDictionaryFile) {
    const fs::path outside = root() / "elsewhere.plist";
    kestros::plist::writeFile(outside, Value::dictionary({{"platform-application", Value(true)}}), kestros::plist::Format::Xml);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool found;
    } cases[] = {
        {"missing", [](const fs::path&) {}, false},
        {"a dictionary",
         [](const fs::path& f) { kestros::plist::writeFile(f, Value::dictionary({{"platform-application", Value(true)}}), kestros::plist::Format::Xml); },
         true},
        {"an array", [](const fs::path& f) { kestros::plist::writeFile(f, Value::array({Value(1)}), kestros::plist::Format::Xml); }, false},
        {"not a property list", [](const fs::path& f) { std::ofstream(f) << "<<garbage"; }, false},
        {"a link to a dictionary elsewhere", [&](const fs::path& f) { fs::create_symlink(outside, f); }, false},
        {"a pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path b = root() / ("P" + std::to_string(n++) + ".app");
        fs::create_directories(b);
        c.make(b / "PlaceholderEntitlements.plist");
        auto e = PLNCopyPlaceholderEntitlements(b);
        EXPECT_EQ(e.has_value(), c.found);
        if (c.found) {
            EXPECT_TRUE(PLNHasPlatformApplicationEntitlement(e));
        }
    }
}
