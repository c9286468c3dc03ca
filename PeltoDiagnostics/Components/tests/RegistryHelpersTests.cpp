#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "ComponentsTestSupport.h"
#include "PeltoDiagnostics/Components/DAComponent.h"
#include "PeltoDiagnostics/Components/DAIORegistry.h"
#include "PeltoDiagnostics/Components/DARegistryValues.h"

namespace diagnostics::testing {
namespace {

using kestros::device::RegistryEntryPtr;

class RegistryHelpersTest : public ComponentsTest {};

TEST_F(RegistryHelpersTest, EntryNamesMatchWholeNamesOnly) {
    // "gyroscope" comes first: a compare at its length would read past the wanted "gyro".
    useRegistry({entry("gyroscope"), entry("gyro"), entry("compass")});
    EXPECT_TRUE(DAIORegistryHasEntryNamed("gyro"));
    EXPECT_TRUE(log().contains("gyro found.", kDALogDebug));
    EXPECT_FALSE(DAIORegistryHasEntryNamed("gyr"));
    EXPECT_TRUE(log().contains("gyr not found.", kDALogDebug));
    EXPECT_TRUE(DAIORegistryHasEntryNamed("gyroscope"));
    EXPECT_FALSE(DAIORegistryHasEntryNamed("gyroscope2"));
    EXPECT_FALSE(DAIORegistryHasEntryNamed(nullptr));
}

TEST_F(RegistryHelpersTest, TheNameSearchKeepsNoEntry) {
    useRegistry({entry("gyro"), entry("gyro")});
    auto matches = kestros::device::Registry::shared().matching("IOService");
    ASSERT_EQ(matches.size(), 2u);
    const long before = matches[0].use_count();
    EXPECT_TRUE(DAIORegistryHasEntryNamed("gyro"));
    EXPECT_EQ(matches[0].use_count(), before);
}

TEST_F(RegistryHelpersTest, ANameHeldAsAPropertyWinsOverTheEntryName) {
    useRegistry({entry("node@1", "IOService", Value::dictionary({{"name", nameData("als")}}))});
    EXPECT_TRUE(DAIORegistryHasEntryNamed("als"));
    EXPECT_FALSE(DAIORegistryHasEntryNamed("node@1"));
}

TEST_F(RegistryHelpersTest, AnEmptyValueDoesNotHideTheEntriesAfterIt) {
    useRegistry({entry("x", "IOService", Value::dictionary({{"name", Value::data(kestros::plist::Bytes{})}})),
                 entry("vesmo")});
    EXPECT_TRUE(DAIORegistryHasEntryNamed("vesmo"));
}

TEST_F(RegistryHelpersTest, CountsEveryMatchAndStoresUpToTheCapacity) {
    std::vector<Value> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back(entry("sensor-" + std::to_string(i), "IOService",
                                                        Value::dictionary({{"kind", "thermal"}})));
    twelve.push_back(entry("other", "IOService", Value::dictionary({{"kind", "optical"}})));
    useRegistry(std::move(twelve));
    RegistryEntryPtr entries[10];
    int32_t count = 0;
    const char wanted[] = "thermal";
    ASSERT_EQ(DAIORegistryFindEntries("IOService:kind", reinterpret_cast<const uint8_t*>(wanted), 7, entries, 10, &count), 0);
    EXPECT_EQ(count, 12);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(entries[i]);
        EXPECT_EQ(entries[i]->name(), "sensor-" + std::to_string(i));
    }
    // A lookup without a plane searches the device tree, which is the same tree.
    count = 0;
    ASSERT_EQ(DAIORegistryFindEntries("kind", nullptr, 0, entries, 10, &count), 0);
    EXPECT_EQ(count, 13);
}

// A registry that changes under a search is searched again from its start: what was stored is
// let go, so no entry counts twice.
TEST_F(RegistryHelpersTest, ARegistryChangedMidSearchIsSearchedAgain) {
    auto tagged = [](const char* name) { return entry(name, "IOService", Value::dictionary({{"tag", "x"}})); };
    struct Case {
        bool add;
        std::vector<std::string> names;
    } cases[] = {{false, {"a", "c"}}, {true, {"a", "b", "c", "d"}}};
    for (const auto& c : cases) {
        resetDevice();
        useRegistry({tagged("a"), tagged("b"), tagged("c")});
        auto& registry = kestros::device::Registry::shared();
        RegistryEntryPtr b;
        for (const auto& child : registry.root()->children())
            if (child->name() == "b") b = child;
        ASSERT_TRUE(b);
        bool changed = false;
        auto change = [&](const RegistryEntryPtr& visited) {
            if (changed || visited->name() != "a") return;
            changed = true;
            if (c.add) ASSERT_TRUE(registry.addEntry(nullptr, "d", "IOService", Value::dictionary({{"tag", "x"}})).ok());
            else registry.removeEntry(b);
        };
        RegistryEntryPtr found[8];
        int32_t count = 0;
        const uint8_t wanted[] = {'x'};
        ASSERT_EQ(DAIORegistryFindEntriesIn(registry, "tag", wanted, 1, found, 8, &count, change), 0);
        EXPECT_TRUE(changed);
        std::vector<std::string> names;
        for (int32_t i = 0; i < count; ++i) names.push_back(found[i] ? found[i]->name() : "-");
        EXPECT_EQ(names, c.names) << "add " << c.add;
        EXPECT_FALSE(found[count]);
    }
}

// The display controller's panel identifier: two reads through its command interface.
TEST_F(RegistryHelpersTest, TheDisplayPanelIdentifier) {
    useRegistry({entry("mipi", "QuillonARMMIPIDSIController")});
    auto id = DAReadDisplayPanelID();
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 12u);
    auto service = kestros::device::Registry::shared().firstMatch("QuillonARMMIPIDSIController");
    EXPECT_EQ(kestros::device::Registry::shared().copyProperty(service, "mipi-command"), std::optional<Value>(Value(uint8_t{36})));
    uint8_t buffer[4] = {0xD6, 1, 2, 3};
    size_t length = sizeof buffer;
    EXPECT_EQ(DAMIPIDSIRead(service, buffer, &length), 0);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(DAMIPIDSIRead(nullptr, buffer, &length), kDAIOReturnBadArgument);

    resetDevice();
    useRegistry({entry("lcd")});
    EXPECT_FALSE(DAReadDisplayPanelID());
    EXPECT_TRUE(log().contains("Failed to find the QuillonARMMIPIDSIController instance\n", kDALogError));
}

TEST_F(RegistryHelpersTest, RefusesBadArgumentsAndUnknownPlanes) {
    useRegistry({entry("gyro")});
    RegistryEntryPtr entries[2];
    int32_t count = 0;
    struct Case {
        const char* lookup;
        RegistryEntryPtr* entries;
        int32_t capacity;
        int32_t* count;
    } cases[] = {{nullptr, entries, 2, &count}, {"name", nullptr, 2, &count}, {"name", entries, 0, &count},
                 {"name", entries, -1, &count}, {"name", entries, 2, nullptr}};
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(DAIORegistryFindEntries(c.lookup, nullptr, 0, c.entries, c.capacity, c.count), 1);
        EXPECT_NE(::testing::internal::GetCapturedStdout().find("DAIORegistry.cpp, LINE#: "), std::string::npos);
    }
    EXPECT_EQ(DAIORegistryFindEntries("IOPower:name", nullptr, 0, entries, 2, &count), kDAIOReturnBadArgument);
}

TEST_F(RegistryHelpersTest, ValueSizesAndBytes) {
    struct Case {
        Value value;
        uint32_t size;
        std::vector<uint8_t> bytes;  // host order for numbers
    };
    int32_t i32 = -2;
    double d = 1.5;
    std::vector<uint8_t> i32Bytes(4), dBytes(8);
    std::memcpy(i32Bytes.data(), &i32, 4);
    std::memcpy(dBytes.data(), &d, 8);
    std::vector<Case> cases = {
        {Value(true), 1, {1}},
        {Value(false), 1, {0}},
        {Value(int32_t{-2}), 4, i32Bytes},
        {Value(uint8_t{7}), 1, {7}},
        {Value(1.5), 8, dBytes},
        {Value("ab\xc3\xa9"), 3, {'a', 'b', 0xE9}},
        {Value::data(kestros::plist::Bytes{1, 2, 3}), 3, {1, 2, 3}},
        {Value::array({Value(1)}), 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.description());
        EXPECT_EQ(DACFValueSize(c.value), c.size);
        if (c.size == 0) continue;
        std::vector<uint8_t> buffer(c.size + 2, 0xAA);
        size_t length = buffer.size();
        ASSERT_EQ(DACFValueCopyBytes(c.value, buffer.data(), &length), 0);
        EXPECT_EQ(length, c.size);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.size), c.bytes);
    }
    // A buffer shorter than the value, and a text with a character no 8-bit set holds.
    uint8_t small[2];
    size_t length = sizeof small;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(DACFValueCopyBytes(Value::data(kestros::plist::Bytes{1, 2, 3}), small, &length), 1);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("FILE: "), std::string::npos);
    uint8_t room[8];
    length = sizeof room;
    EXPECT_EQ(DACFValueCopyBytes(Value("\xe2\x82\xac"), room, &length), 1);
}

TEST_F(RegistryHelpersTest, ValuesAsText) {
    struct Case {
        Value value;
        size_t capacity;
        std::string text;
    } cases[] = {
        {Value("panel"), 16, "panel"}, {Value("panel"), 5, "?"}, {Value(true), 8, "1"},
        {Value(int64_t{-42}), 8, "-42"}, {Value::data(kestros::plist::Bytes{'o', 'k'}), 8, "ok"},
        {Value::array({}), 8, "?"},
    };
    for (const auto& c : cases) {
        char buffer[16];
        DACFValueToCString(c.value, buffer, c.capacity);
        EXPECT_EQ(std::string(buffer), c.text) << c.value.description();
    }
}

TEST_F(RegistryHelpersTest, ComponentUtilReadsOnePropertyAsBytes) {
    useRegistry({entry("touch", "QuillonMultitouchDevice",
                       Value::dictionary({{"ForceSupported", true},
                                          {"ResetCount", int32_t{258}},
                                          {"Gain", 0.75},
                                          {"Vendor", "Qx"},
                                          {"Blob", Value::data(kestros::plist::Bytes{9, 8})}}))});
    auto integer = DAComponentUtil::getIORegistryClass("QuillonMultitouchDevice", "ResetCount", std::nullopt);
    ASSERT_TRUE(integer);
    ASSERT_EQ(integer->size(), 4u);
    int32_t v = 0;
    std::memcpy(&v, integer->data(), 4);
    EXPECT_EQ(v, 258);
    EXPECT_TRUE(log().contains("   Got Float", kDALogDebug));

    EXPECT_FALSE(DAComponentUtil::getIORegistryClass("QuillonMultitouchDevice", "Gain", std::nullopt));
    EXPECT_TRUE(log().contains("Unsupported type from ioreg\n", kDALogError));
    EXPECT_EQ(*DAComponentUtil::getIORegistryClass("QuillonMultitouchDevice", "ForceSupported", std::nullopt),
              kestros::plist::Bytes{1});
    EXPECT_EQ(*DAComponentUtil::getIORegistryClass("QuillonMultitouchDevice", "Vendor", std::nullopt),
              (kestros::plist::Bytes{'Q', 'x'}));
    EXPECT_EQ(*DAComponentUtil::getIORegistryClass("QuillonMultitouchDevice", "Blob", std::nullopt),
              (kestros::plist::Bytes{9, 8}));

    EXPECT_FALSE(DAComponentUtil::getIORegistryClass("QuillonMultitouchDevice", "Missing", std::nullopt));
    EXPECT_TRUE(log().contains("ioreg entry Missing does not exist\n", kDALogError));
    EXPECT_FALSE(DAComponentUtil::getIORegistryClass("NoSuchClass", "ResetCount", std::nullopt));
    EXPECT_TRUE(log().contains("IO service for NoSuchClass not found\n", kDALogError));
    EXPECT_FALSE(DAComponentUtil::getIORegistryClass("QuillonMultitouchDevice", "ResetCount", std::string("other")));
    EXPECT_TRUE(DAComponentUtil::getIORegistryClass("QuillonMultitouchDevice", "ResetCount", std::string("touch")));
}

TEST_F(RegistryHelpersTest, DeviceNodesAreADirectoryListing) {
    std::filesystem::create_directories(root() / "dev");
    std::ofstream(root() / "dev" / "cu.debug-console");
    std::ofstream(root() / "dev" / "disk0s1");
    EXPECT_TRUE(DADeviceNodeListed("debug"));
    EXPECT_TRUE(DADeviceNodeListed("disk0"));
    EXPECT_FALSE(DADeviceNodeListed("ttys"));
}

}  // namespace
}  // namespace diagnostics::testing
