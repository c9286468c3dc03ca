#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kestros/nfc/KVQService.h"
#include "kestros/nfc/KernelService.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/SCred/KVQLib.h"
#include "tapnard/common/utils.h"

using namespace tapnard;
namespace kernel = kestros::nfc::kernel;
using Bytes = std::vector<uint8_t>;
using kernel::KVQService;

namespace {

const Bytes kForm(16, 0x5A);

KVQHandle handleOf(const Bytes& b) {
    KVQHandle h;
    std::memcpy(h.bytes, b.data(), 16);
    return h;
}

struct Verified {
    int calls = 0;
    int32_t err = 1;
    bool satisfied = false;
    bool hadTree = false;
    uint32_t treeType = 0;
};

class KVQLibTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        KVQResetForTesting();
        kvq = std::make_shared<KVQService>();
        kernel::registerService(kKVQServiceName, kvq);
        start = gAllocatedBytes;
    }
    void TearDown() override {
        EXPECT_EQ(gAllocatedBytes, start);
        KVQResetForTesting();
        DeviceTest::TearDown();
    }
    Verified verify(KVQContext* context, const char* policy, const KVQVerifyParameter* parameters = nullptr,
                    uint32_t count = 0) {
        Verified v;
        KVQContextVerifyPolicyEx(context, policy, 1, parameters, count, 0,
                                 [&](int32_t err, bool satisfied, const KVQRequirement* tree) {
                                     ++v.calls;
                                     v.err = err;
                                     v.satisfied = satisfied;
                                     v.hadTree = tree != nullptr;
                                     v.treeType = tree ? tree->type : 0;
                                 });
        return v;
    }
    void script(const std::string& policy, bool satisfied, Bytes requirement) {
        auto s = kvq->settings();
        s.policies[policy] = {satisfied, std::move(requirement)};
        kvq->setSettings(s);
    }
    std::shared_ptr<KVQService> kvq;
    uint64_t start = 0;
};

std::string stderrOf(const std::function<void()>& f) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
}

std::string checkLine(const char* condition, const char* file) {
    return std::string("AssertMacros: ") + condition + ",  file: " + file + ", line: ";
}

}  // namespace

TEST_F(KVQLibTest, TheZemraPINRecordIsThirtyEightBytes) {
    KVQContext* context = KVQContextCreateWithExternalForm(kForm.data(), 16);
    ASSERT_NE(context, nullptr);
    script("ZemraPIN", true, KVQService::leaf(3, {7, 7}));
    Verified v = verify(context, "ZemraPIN");
    EXPECT_EQ(v.calls, 1);
    EXPECT_EQ(v.err, 0);
    EXPECT_TRUE(v.satisfied);
    EXPECT_TRUE(v.hadTree);
    EXPECT_EQ(v.treeType, 3u);
    Bytes expected = {'D', 'R', 'C', 'S', 3, 0, 0, 0};
    expected.insert(expected.end(), kForm.begin(), kForm.end());
    for (char c : std::string("ZemraPIN")) expected.push_back(uint8_t(c));
    expected.insert(expected.end(), {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(expected.size(), 8u + 38u);
    auto requests = kvq->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].bytes, (Bytes{'D', 'R', 'C', 'S', 18, 0, 0, 0, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                                        0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}));
    EXPECT_EQ(requests[1].bytes, expected);
    // The serialiser alone writes the same record.
    KVQHandle h = handleOf(kForm);
    Bytes record(38, 0xEE);
    size_t size = record.size();
    EXPECT_EQ(SerializeVerifyPolicy(&h, "ZemraPIN", 1, 0, 0, nullptr, 0, record.data(), &size), 0);
    EXPECT_EQ(size, 38u);
    EXPECT_EQ(record, Bytes(expected.begin() + 8, expected.end()));
    // A parameter follows the record's fixed part.
    const uint8_t data[3] = {9, 8, 7};
    Bytes longer(64);
    size = longer.size();
    EXPECT_EQ(SerializeVerifyPolicy(&h, "Zemra", 2, 0x01020304, 2, data, 3, longer.data(), &size), 0);
    EXPECT_EQ(size, 30u + 5 + 3);
    EXPECT_EQ(Bytes(longer.begin() + 21, longer.begin() + 38),
              (Bytes{0, 2, 4, 3, 2, 1, 2, 0, 0, 0, 3, 0, 0, 0, 9, 8, 7}));
    size = 37;
    EXPECT_EQ(SerializeVerifyPolicy(&h, "ZemraPIN", 1, 0, 0, nullptr, 0, record.data(), &size), -3);
    EXPECT_EQ(KVQContextDelete(context, false), 0);
}

TEST_F(KVQLibTest, PolicyNamesAndParametersAreChecked) {
    KVQHandle h = handleOf(kForm);
    const std::string name128(128, 'p'), name129(129, 'p');
    size_t size = 0;
    EXPECT_EQ(GetSerializedVerifyPolicySize(&h, name128.c_str(), 0, 0, 0, 0, &size), 0);
    EXPECT_EQ(size, 158u);
    std::string err = stderrOf([&] {
        EXPECT_EQ(GetSerializedVerifyPolicySize(&h, name129.c_str(), 0, 0, 0, 0, &size), -3);
    });
    EXPECT_NE(err.find(checkLine("policyLength <= 128", "common/utils.cpp")), std::string::npos) << err;

    struct Case {
        uint32_t type;
        uint32_t size;
        const char* condition;
    };
    const Case cases[] = {
        {2, 65, "parameterDataSize && (parameterDataSize <= 64)"},
        {2, 0, "parameterDataSize && (parameterDataSize <= 64)"},
        {1, 8, "parameterDataSize == sizeof(int32_t)"},
        {0, 1, "!parameterDataSize"},
        {3, 0, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.condition);
        err = stderrOf([&] { EXPECT_EQ(GetSerializedVerifyPolicySize(&h, "Zemra", 0, 0, c.type, c.size, &size), -3); });
        EXPECT_NE(err.find(checkLine(c.condition, "common/utils.cpp")), std::string::npos) << err;
    }
    EXPECT_EQ(GetSerializedVerifyPolicySize(&h, "Zemra", 0, 0, 2, 64, &size), 0);
    EXPECT_EQ(GetSerializedVerifyPolicySize(&h, "Zemra", 0, 0, 1, 4, &size), 0);
    EXPECT_EQ(GetSerializedVerifyPolicySize(nullptr, "Zemra", 0, 0, 0, 0, &size), -3);
    EXPECT_EQ(GetSerializedVerifyPolicySize(&h, nullptr, 0, 0, 0, 0, &size), -3);
    EXPECT_EQ(GetSerializedVerifyPolicySize(&h, "Zemra", 0, 0, 0, 0, nullptr), -3);
    Bytes out(64);
    size = out.size();
    err = stderrOf([&] { EXPECT_EQ(SerializeVerifyPolicy(&h, "Zemra", 0, 0, 2, nullptr, 4, out.data(), &size), -3); });
    EXPECT_NE(err.find("(parameterData && parameterDataSize) || (!parameterData && !parameterDataSize)"),
              std::string::npos);
    EXPECT_EQ(SerializeVerifyPolicy(&h, "Zemra", 0, 0, 0, nullptr, 0, nullptr, &size), -3);
}

TEST_F(KVQLibTest, ExternalFormsOfAnotherLengthOrNotValidGiveNoContext) {
    for (size_t n : {15u, 17u}) {
        Bytes form(n, 0x5A);
        std::string err = stderrOf([&] { EXPECT_EQ(KVQContextCreateWithExternalForm(form.data(), uint32_t(n)), nullptr); });
        EXPECT_NE(err.find(checkLine("dataLength == sizeof(KVQHandle)", "SCred/KVQLib.cpp")), std::string::npos) << err;
    }
    EXPECT_EQ(KVQContextCreateWithExternalForm(nullptr, 16), nullptr);
    EXPECT_TRUE(kvq->requests().empty());
    auto s = kvq->settings();
    s.invalidHandles.insert(kForm);
    kvq->setSettings(s);
    EXPECT_EQ(KVQContextCreateWithExternalForm(kForm.data(), 16), nullptr);
    // A short answer to the check.
    s.invalidHandles.clear();
    s.rawAnswers[18] = {1, 0, 0, 0};
    kvq->setSettings(s);
    std::string err = stderrOf([&] { EXPECT_EQ(KVQContextCreateWithExternalForm(kForm.data(), 16), nullptr); });
    EXPECT_NE(err.find("outSize == sizeof(uint32_t) + sizeof(uint8_t)"), std::string::npos);
    // No service.
    kernel::removeService(kKVQServiceName);
    KVQResetForTesting();
    err = stderrOf([&] { EXPECT_EQ(KVQContextCreateWithExternalForm(kForm.data(), 16), nullptr); });
    EXPECT_NE(err.find(checkLine("service", "SCred/KVQLib.cpp")), std::string::npos);
}

TEST_F(KVQLibTest, TheCheckAnswerSetsTheTraceLevel) {
    auto s = kvq->settings();
    s.traceLevel = 20;
    kvq->setSettings(s);
    ::testing::internal::CaptureStdout();
    KVQContext* context = KVQContextCreateWithExternalForm(kForm.data(), 16);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(KVQTraceLevel(), 20);
    EXPECT_EQ(KVQContextDelete(context, false), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The level came with the answer, so only the lines after it are printed.
    EXPECT_EQ(out.find("KVQLib: init: called."), std::string::npos);
    EXPECT_NE(out.find("KVQLib: KVQContextCreateWithExternalForm: returning, err = "), std::string::npos) << out;
    EXPECT_NE(out.find("KVQLib: KVQContextDelete: called.\nKVQLib: KVQContextDelete: returning, err = 0.\n"),
              std::string::npos)
        << out;
    s.traceLevel = 60;
    kvq->setSettings(s);
    ::testing::internal::CaptureStdout();
    context = KVQContextCreateWithExternalForm(kForm.data(), 16);
    KVQContextDelete(context, false);
    EXPECT_EQ(::testing::internal::GetCapturedStdout().find("KVQContextDelete: called"), std::string::npos);
}

TEST_F(KVQLibTest, DeletingWithDestroyAsksTheServiceAndKeepsTheContextWhenRefused) {
    KVQContext* context = KVQContextCreateWithExternalForm(kForm.data(), 16);
    ASSERT_NE(context, nullptr);
    auto s = kvq->settings();
    s.commandResults[2] = kernel::kReturnNotPermitted;
    kvq->setSettings(s);
    EXPECT_EQ(KVQContextDelete(context, true), kernel::kReturnNotPermitted);
    s.commandResults.clear();
    kvq->setSettings(s);
    EXPECT_EQ(KVQContextDelete(context, true), 0);
    EXPECT_EQ(kvq->deletedHandles(), (std::vector<Bytes>{kForm}));
    EXPECT_EQ(KVQContextDelete(nullptr, true), -3);
}

TEST_F(KVQLibTest, VerificationFailuresStillCallTheCompletion) {
    KVQContext* context = KVQContextCreateWithExternalForm(kForm.data(), 16);
    ASSERT_NE(context, nullptr);
    const int32_t value = 4;
    KVQVerifyParameter two[2] = {{1, &value, 4}, {1, &value, 4}};
    Verified v = verify(context, "Zemra", two, 2);
    EXPECT_EQ(v.calls, 1);
    EXPECT_EQ(v.err, -6);
    EXPECT_FALSE(v.satisfied);
    EXPECT_FALSE(v.hadTree);
    EXPECT_EQ(kvq->verifications().size(), 0u);

    // One parameter goes into the record.
    v = verify(context, "Zemra", two, 1);
    EXPECT_EQ(v.err, 0);
    ASSERT_EQ(kvq->verifications().size(), 1u);
    EXPECT_EQ(kvq->verifications()[0].parameterType, 1u);
    EXPECT_EQ(kvq->verifications()[0].parameterData, (Bytes{4, 0, 0, 0}));

    // An answer of the satisfied word alone carries no requirement.
    auto s = kvq->settings();
    s.rawAnswers[3] = {1, 0, 0, 0};
    kvq->setSettings(s);
    std::string err = stderrOf([&] { v = verify(context, "Zemra"); });
    EXPECT_EQ(v.err, -3);
    EXPECT_FALSE(v.satisfied);
    EXPECT_NE(err.find("size >= sizeof(KVQRequirement)"), std::string::npos);
    s.rawAnswers[3] = {1, 0, 0};
    kvq->setSettings(s);
    err = stderrOf([&] { v = verify(context, "Zemra"); });
    EXPECT_EQ(v.err, -5);
    EXPECT_NE(err.find("reqBufferSize >= sizeof(uint32_t)"), std::string::npos);
    s.rawAnswers.clear();
    s.commandResults[3] = kernel::kReturnError;
    kvq->setSettings(s);
    EXPECT_EQ(verify(context, "Zemra").err, kernel::kReturnError);

    EXPECT_EQ(verify(nullptr, "Zemra").err, -3);
    EXPECT_EQ(verify(context, nullptr).err, -3);
    err = stderrOf([&] { KVQContextVerifyPolicyEx(context, "Zemra", 1, nullptr, 0, 0, nullptr); });
    EXPECT_NE(err.find(checkLine("processRequirement", "SCred/KVQLib.cpp")), std::string::npos);
    EXPECT_EQ(KVQContextDelete(context, false), 0);
}

TEST_F(KVQLibTest, RequirementTreesParseAndFailWithoutLeaks) {
    struct Case {
        const char* name;
        Bytes record;
        int32_t err;
        size_t consumed;
        const char* condition;
    };
    const Bytes leafA = KVQService::leaf(1, {1, 2, 3}, 0x11, 0x22);
    Bytes overrun = KVQService::all(4, {KVQService::leaf(2, {}), KVQService::leaf(3, {9, 9})});
    overrun.pop_back();
    Bytes overflow = KVQService::all(5, {});
    overflow[16] = 0x01;
    overflow[19] = 0x40;  // count 0x40000001: 20 + 4n wraps in 32 bits
    overflow.insert(overflow.end(), leafA.begin(), leafA.end());
    Bytes hugeLeaf = KVQService::leaf(6, {});
    hugeLeaf[12] = 0xF8;
    hugeLeaf[13] = hugeLeaf[14] = hugeLeaf[15] = 0xFF;
    Bytes headOnly = KVQService::all(4, {});
    headOnly.resize(16);
    const Case cases[] = {
        {"leaf", leafA, 0, 19, nullptr},
        {"and of two", KVQService::all(4, {leafA, KVQService::kOfN(1, {leafA})}), 0, 20 + 19 + 24 + 19, nullptr},
        {"K-of-N of none", KVQService::kOfN(3, {}), 0, 24, nullptr},
        {"second overruns", overrun, -3, 0, "size >= reqSize"},
        {"count overflows", overflow, -3, 0, "size >= reqSize"},
        {"leaf size wraps", hugeLeaf, -3, 0, "size >= reqSize"},
        {"count missing", headOnly, -3, 0, "size >= reqSize"},
        {"type 0", KVQService::leaf(0, {}), -3, 0, "0"},
        {"type 11", KVQService::leaf(11, {}), -3, 0, "0"},
        {"short", Bytes(15, 1), -3, 0, "size >= sizeof(KVQRequirement)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KVQRequirement* tree = nullptr;
        size_t consumed = 0;
        std::string err = stderrOf([&] {
            EXPECT_EQ(DeserializeRequirement(c.record.data(), c.record.size(), &tree, &consumed), c.err);
        });
        if (c.err == 0) {
            ASSERT_NE(tree, nullptr);
            EXPECT_EQ(consumed, c.consumed);
            DeallocRequirement(tree);
        } else {
            EXPECT_EQ(tree, nullptr);
            EXPECT_NE(err.find(checkLine(c.condition, "common/utils.cpp")), std::string::npos) << err;
        }
        EXPECT_EQ(gAllocatedBytes, start);
    }
}

TEST_F(KVQLibTest, ParsedListsKeepTheirHeadAndSubrequirements) {
    const Bytes leafA = KVQService::leaf(8, {5}, 0x11, 0x22);
    const Bytes record = KVQService::all(5, {leafA, KVQService::kOfN(2, {leafA, leafA})});
    KVQRequirement* tree = nullptr;
    size_t consumed = 0;
    ASSERT_EQ(DeserializeRequirement(record.data(), record.size(), &tree, &consumed), 0);
    EXPECT_EQ(consumed, record.size());
    EXPECT_EQ(tree->type, 5u);
    EXPECT_EQ(tree->dataSize, 4u + 4 * 2);
    ASSERT_EQ(tree->all.subrequirements.size(), 2u);
    const KVQRequirement* first = tree->all.subrequirements[0];
    EXPECT_EQ(first->field1, 0x11u);
    EXPECT_EQ(first->field2, 0x22u);
    EXPECT_EQ(first->data, Bytes{5});
    const KVQRequirement* second = tree->all.subrequirements[1];
    EXPECT_EQ(second->type, 7u);
    EXPECT_EQ(second->kOfN.k, 2u);
    EXPECT_EQ(second->dataSize, 8u + 4 * 2);
    EXPECT_EQ(second->kOfN.subrequirements.size(), 2u);
    // Held: each requirement's header and in-memory data.
    EXPECT_EQ(gAllocatedBytes - start, (16u + 12) + (16 + 1) + (16 + 16) + 2 * (16 + 1));
    DeallocRequirement(tree);
    DeallocRequirement(nullptr);
}
