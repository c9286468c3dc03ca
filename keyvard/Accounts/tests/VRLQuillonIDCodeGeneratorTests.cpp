#include <gtest/gtest.h>

#include "keyvard/Accounts/VRLQuillonIDCodeGenerator.h"
#include "kestros/log/Log.h"
#include "kestros/testing/DeviceTest.h"

using namespace keyvard;

namespace {

class VRLQuillonIDCodeGeneratorTest : public kestros::testing::DeviceTest {};

TEST_F(VRLQuillonIDCodeGeneratorTest, SourceAnswerBecomesCodeOrError) {
    kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
    struct Case {
        VRLLoginCodeAnswer answer;
        std::optional<int64_t> code;
        std::optional<int64_t> errorCode;
    } cases[] = {
        {{uint32_t(4294967295u), 0}, int64_t(4294967295), std::nullopt},
        {{uint32_t(0), 0}, int64_t(0), std::nullopt},
        {{std::nullopt, -25300}, std::nullopt, -25300},
    };
    for (const auto& c : cases) {
        VRLQuillonIDCodeGenerator::setSource([&] { return c.answer; });
        int calls = 0;
        VRLQuillonIDCodeGenerator::generateLoginCodeWithCompletion([&](std::optional<int64_t> code, std::optional<kestros::Error> error) {
            ++calls;
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(error.has_value(), c.errorCode.has_value());
            if (error) {
                EXPECT_EQ(error->code(), *c.errorCode);
                EXPECT_EQ(error->domain(), VRLQuillonIDCodeGenerator::kLoginCodeErrorDomain);
            }
        });
        EXPECT_EQ(calls, 1);
    }
    // The code is never logged.
    for (const auto& line : logs().lines()) EXPECT_EQ(line.find("4294967295"), std::string::npos) << line;
    EXPECT_TRUE(logs().contains("-25300"));
}

TEST_F(VRLQuillonIDCodeGeneratorTest, DeviceSourceGivesSixDigits) {
    VRLQuillonIDCodeGenerator::setSource(nullptr);
    std::optional<int64_t> got;
    VRLQuillonIDCodeGenerator::generateLoginCodeWithCompletion(
        [&](std::optional<int64_t> code, std::optional<kestros::Error> error) {
            EXPECT_FALSE(error);
            got = code;
        });
    ASSERT_TRUE(got);
    EXPECT_GE(*got, 0);
    EXPECT_LT(*got, 1000000);
}

}  // namespace
