#include <gtest/gtest.h>

#include "kestros/device/DeviceInfo.h"
#include "kestros/device/MachineId.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::device {
namespace {

class MachineIdTest : public testing::DeviceTest {};

TEST_F(MachineIdTest, OnlyADataAnswerOfBoundedLengthCounts) {
    struct Case {
        const char* what;
        std::optional<Value> answer;
        std::vector<uint8_t> expected;
    };
    const std::vector<uint8_t> bytes = {0xde, 0xad, 0x00, 0x01};
    const Case cases[] = {
        {"none", std::nullopt, {}},
        {"data", Value::data(bytes), bytes},
        {"longest", Value::data(std::vector<uint8_t>(kMaxMachineIdBytes, 7)), std::vector<uint8_t>(kMaxMachineIdBytes, 7)},
        {"too long", Value::data(std::vector<uint8_t>(kMaxMachineIdBytes + 1, 7)), {}},
        {"text", Value(std::string("dead0001")), {}},
        {"number", Value::integer(int64_t{12}), {}},
    };
    for (const auto& c : cases) {
        setAnswerForTests(kMachineIdKey, c.answer);
        EXPECT_EQ(copyMachineId(), c.expected) << c.what;
    }
    clearAnswersForTests();
}

TEST_F(MachineIdTest, ComesFromTheDeviceInformationFile) {
    EXPECT_TRUE(copyMachineId().empty());
    auto p = root::path("/System/Library/Kestros/DeviceInfo.plist");
    ASSERT_TRUE(root::createDirectories(p.parent_path()).ok());
    ASSERT_TRUE(plist::writeFile(p, Value::dictionary({{kMachineIdKey, Value::data(std::vector<uint8_t>{1, 2, 3})}}), plist::Format::Xml).ok());
    reload();
    EXPECT_EQ(copyMachineId(), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace kestros::device
