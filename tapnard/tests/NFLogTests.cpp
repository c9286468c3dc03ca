#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/HardwareManager/NFLog.h"

using namespace kestros;
using namespace tapnard;

namespace {
class NFLogTest : public kestros::testing::DeviceTest {};

// Stands in for a class of the daemon whose methods log.
struct NFSessionProbe {
    void start(int count) { NF_LOG_INSTANCE(NFLogUnit::HardwareManager, 6, "NFSessionProbe", "started {} sessions", count); }
    // Work queued by a method logs under that method's name.
    void queueWork(kestros::dispatch::QueuePtr queue) {
        queue->async([this] { NF_LOG_QUEUED(NFLogUnit::HardwareManager, 6, "NFSessionProbe", "queueWork", "from the queue"); });
    }
    static void shared() {
        static int classObject;
        NF_LOG_CLASS(NFLogUnit::HardwareManager, 5, &classObject, "NFSessionProbe", "made the shared one");
    }
};

void throughHook(NFDriverLogFunction hook, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    hook(level, format, args);
    va_end(args);
}
}  // namespace

TEST_F(NFLogTest, MethodPrefixNamesReceiverSignClassMethodAndLine) {
    char prefix[kNFLogPrefixSize];
    NFLogFormatMethodPrefix(prefix, reinterpret_cast<void*>(uintptr_t{0x2a}), false, "_NFHardwareManager",
                            "maybeStartNextSession", 412);
    EXPECT_STREQ(prefix, "0000002a -[_NFHardwareManager maybeStartNextSession]:412 ");
    // A 64-bit address shows its low 32 bits as 8 digits.
    NFLogFormatMethodPrefix(prefix, reinterpret_cast<void*>(uintptr_t{0x7f001234abcdULL}), true, "NFApplet",
                            "appletWithDictionary", 7);
    EXPECT_STREQ(prefix, "1234abcd +[NFApplet appletWithDictionary]:7 ");
    NFLogFormatFunctionPrefix(prefix, "signalHandler", 88);
    EXPECT_STREQ(prefix, "signalHandler:88 ");
}

TEST_F(NFLogTest, CallSitesLogPrefixBlankAndMessage) {
    NFSessionProbe probe;
    probe.start(3);
    NFSessionProbe::shared();
    const int line = __LINE__ + 1;
    NF_LOG_FUNCTION(NFLogUnit::ProcessEntry, 3, "Received signal: %d", 15);
    auto messages = logs().messages();
    ASSERT_EQ(messages.size(), 3u);
    char address[16];
    std::snprintf(address, sizeof address, "%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&probe)));
    EXPECT_TRUE(messages[0].starts_with(std::string(address) + " -[NFSessionProbe start]:")) << messages[0];
    EXPECT_TRUE(messages[0].ends_with(" started 3 sessions")) << messages[0];
    EXPECT_NE(messages[1].find(" +[NFSessionProbe shared]:"), std::string::npos) << messages[1];
    EXPECT_EQ(messages[1].substr(0, 8).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(messages[2], "TestBody:" + std::to_string(line) + "  Received signal: 15");
    // The entry unit logs at its fixed notice level, whatever the call site asked.
    EXPECT_EQ(logs().priorities()[2], 5);
}

TEST_F(NFLogTest, QueuedWorkLogsUnderTheMethodThatQueuedIt) {
    NFSessionProbe probe;
    probe.queueWork(kestros::dispatch::Queue::createSerial("probe"));
    drain();
    ASSERT_EQ(logs().messages().size(), 1u);
    EXPECT_NE(logs().messages()[0].find(" -[NFSessionProbe queueWork]:"), std::string::npos) << logs().messages()[0];
    EXPECT_TRUE(logs().messages()[0].ends_with("  from the queue"));
}

TEST_F(NFLogTest, ALongPrefixIsCutAndTheLineStillLogged) {
    std::string longClass(150, 'C');
    NFLogMethod(NFLogUnit::HardwareManager, 6, nullptr, false, longClass.c_str(), "method", 1, "still here");
    ASSERT_EQ(logs().messages().size(), 1u);
    const std::string line = logs().messages()[0];
    EXPECT_EQ(line, "00000000 -[" + std::string(kNFLogPrefixSize - 1 - 11, 'C') + " still here");
}

TEST_F(NFLogTest, TrailingLineEndsOfTheFormatAreTrimmedButNotOfTheMessage) {
    struct Case {
        const char* format;
        const char* logged;
    };
    const Case cases[] = {
        {"driver line %d\n", "driver line 1"},
        {"driver line %d\r\n", "driver line 1"},
        {"driver line %d\n\r\n\n", "driver line 1"},
        {"two\nlines %d\n", "two\nlines 1"},
        {"driver line %d", "driver line 1"},
    };
    for (const auto& c : cases) {
        logs().clear();
        NFDriverLog(6, c.format, 1);
        ASSERT_EQ(logs().messages().size(), 1u) << c.format;
        EXPECT_EQ(logs().messages()[0], c.logged) << c.format;
    }
    logs().clear();
    NFLog(NFLogUnit::HardwareManager, 6, "%s %s", "prefix", "message\n");
    ASSERT_EQ(logs().messages().size(), 1u);
    EXPECT_EQ(logs().messages()[0], "prefix message\n");
}

TEST_F(NFLogTest, TheDriversHookTakesTheSameSteps) {
    EXPECT_EQ(kNFDriverLogFunction, &NFDriverLogv);
    throughHook(kNFDriverLogFunction, 3, "NCI: %s %02x\r\n", "rsp", 0x4f);
    ASSERT_EQ(logs().messages().size(), 1u);
    EXPECT_EQ(logs().messages()[0], "NCI: rsp 4f");
    EXPECT_EQ(logs().priorities()[0], 3);
}

TEST_F(NFLogTest, AFormatThatDoesNotFitGoesToStandardErrorAndIsNotLogged) {
    std::string fits(kNFLogFormatSize - 1, 'f');
    std::string tooLong(kNFLogFormatSize, 'f');
    ::testing::internal::CaptureStderr();
    NFDriverLog(6, fits.c_str());
    std::string stderrAfterFit = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(logs().messages().size(), 1u);
    EXPECT_EQ(logs().messages()[0], fits);

    ::testing::internal::CaptureStderr();
    NFDriverLog(6, tooLong.c_str());
    NFLog(NFLogUnit::SessionBase, 4, tooLong.c_str());
    std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, std::string(kNFLogFormatTooLong).append(kNFLogFormatTooLong));
    EXPECT_EQ(std::strlen(kNFLogFormatTooLong), 31u);
    EXPECT_EQ(logs().messages().size(), 1u);
    EXPECT_EQ(stderrAfterFit.find(kNFLogFormatTooLong), std::string::npos);
}

TEST_F(NFLogTest, UnitsWithAFixedLevelIgnoreTheCallSitesLevel) {
    struct Case {
        NFLogUnit unit;
        int level;
    };
    const Case cases[] = {
        {NFLogUnit::SessionBase, 4},
        {NFLogUnit::ECommerceRequestEncoder, 3},
        {NFLogUnit::UserAuthenticationClient, 3},
        {NFLogUnit::HostCardEmulationManager, 6},
        {NFLogUnit::SecureElementRegistryApplications, 3},
        {NFLogUnit::SecureElementObject, 3},
        {NFLogUnit::ProcessEntry, 5},
        {NFLogUnit::TelephonyCountryTracker, 6},
        {NFLogUnit::PaymentActivity, 3},
        // Units that take the call site's level.
        {NFLogUnit::HardwareManager, 2},
        {NFLogUnit::DriverWrapper, 2},
        {NFLogUnit::AppletRecord, 2},
        {NFLogUnit::ContactlessPaymentSession, 2},
        {NFLogUnit::ValueAddedServiceAgent, 2},
    };
    for (const auto& c : cases) {
        logs().clear();
        NFLog(c.unit, 2, "%s %s", "p", "m");
        ASSERT_EQ(logs().priorities().size(), 1u);
        EXPECT_EQ(logs().priorities()[0], c.level) << static_cast<int>(c.unit);
        EXPECT_EQ(NFLogLevelForUnit(c.unit, 2), c.level);
    }
}
