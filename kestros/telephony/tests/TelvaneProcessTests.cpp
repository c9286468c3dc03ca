// The client library against the real telephony daemon, run as a child process in the test's
// device root.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/telephony/CallSource.h"
#include "kestros/telephony/FNKServerConnection.h"
#include "kestros/telephony/NetworkCountryCode.h"
#include "kestros/telephony/TelephonyCenter.h"
#include "kestros/telephony/TelvaneDataContexts.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/PreparedExec.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

constexpr int kTimeoutMs = 20000;  // only a hung daemon reaches it

class TelvaneChild {
public:
    TelvaneChild() {
        // The daemon runs its copy installed in the root, as on a device.
        const auto installed = kestros::testing::installProgram(TELVANE_BINARY);
        if (!installed) {
            ADD_FAILURE() << installed.error().description();
            return;
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        // Made before the fork: the fixture's threads run meanwhile.
        const kestros::testing::PreparedExec exec({installed->string()});
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDERR_FILENO);
            ::dup2(fds[1], STDOUT_FILENO);
            exec.execOrExit();
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~TelvaneChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    bool waitFor(const std::string& text) {
        while (output_.find(text) == std::string::npos) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, kTimeoutMs) <= 0) return false;
            char buf[4096];
            ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return false;
            output_.append(buf, size_t(n));
        }
        return true;
    }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

class TelvaneProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // The call-model requests need "phone" and the caller's number "spi".
        auto path = kestros::root::path("/System/Library/Kestros/Entitlements/" +
                                        std::string(program_invocation_short_name) + ".plist");
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                               "<key>com.quillon.Telvane.fine-grained</key><array><string>phone</string>"
                               "<string>spi</string></array></dict></plist>\n";
    }
    void TearDown() override {
        kestros::telephony::setDataContextProvider(nullptr);
        FNKSetCallSource(nullptr);
        FNKTelephonyCenterResetForTests();
        kestros::telephony::FNKNetworkCountryCodeResetForTests();
        ThreadedDeviceTest::TearDown();
    }
};

TEST_F(TelvaneProcessTest, ClientTalksToTheRunningTelephonyDaemon) {
    TelvaneChild telvane;
    ASSERT_TRUE(telvane.waitFor("Telvane Started.")) << telvane.output();
    auto source = FNKTelvaneCallSource::create("telephony-tests");
    FNKSetCallSource(source);
    EXPECT_TRUE(source->ping());
    // This device has no baseband: no calls, a dial places nothing, no media path.
    EXPECT_TRUE(_FNKCallCopyCurrentCalls(false).empty());
    EXPECT_EQ(FNKCallDial("5550199"), nullptr);
    EXPECT_FALSE(FNKCallMediaStatusIsActive());
    bool ready = true;
    EXPECT_FALSE(FNKDTMFCopyHardPauseDigits(&ready));
    EXPECT_FALSE(ready);
}

// Whether a call can be pulled is the daemon's answer to its request: no baseband, no call model,
// no call to pull.
TEST_F(TelvaneProcessTest, PullPossibleIsAskedOfTheRunningDaemon) {
    TelvaneChild telvane;
    ASSERT_TRUE(telvane.waitFor("Telvane Started.")) << telvane.output();
    auto source = FNKTelvaneCallSource::create("telephony-tests");
    FNKSetCallSource(source);
    EXPECT_FALSE(FNKCallIsCallRelavoPossible());
    EXPECT_EQ(logs().count("The telephony daemon answers that a call can be pulled: 0"), 1u);
    // Asked once; the daemon announces any change.
    EXPECT_FALSE(FNKCallIsCallRelavoPossible());
    EXPECT_EQ(logs().count("The telephony daemon answers that a call can be pulled: 0"), 1u);
}

TEST_F(TelvaneProcessTest, ServerConnectionOpensOnTheRunningDaemonAndTakesTheCarrierBundleReset) {
    EXPECT_FALSE(FNKServerConnection::create("telephony-tests", nullptr)) << "no daemon, no connection";
    TelvaneChild telvane;
    ASSERT_TRUE(telvane.waitFor("Telvane Started.")) << telvane.output();
    auto server = FNKServerConnection::create("telephony-tests", nullptr);
    ASSERT_TRUE(server);
    server->resetCarrierBundle();
    server.reset();
    // The daemon is still there for the next client.
    auto source = FNKTelvaneCallSource::create("telephony-tests");
    EXPECT_TRUE(source->ping());
}

TEST_F(TelvaneProcessTest, DataContextsAreAnsweredByTheRunningDaemon) {
    namespace tel = kestros::telephony;
    tel::setDataContextProvider(nullptr);
    EXPECT_EQ(tel::_FNKServerConnectionCreateWithIdentifier("telephony-tests", nullptr), nullptr) << "no daemon";
    TelvaneChild telvane;
    ASSERT_TRUE(telvane.waitFor("Telvane Started.")) << telvane.output();
    auto c = tel::_FNKServerConnectionCreateWithIdentifier("telephony-tests", nullptr);
    ASSERT_TRUE(c) << "the next open tries again";
    // The availability goes through and reads as the provider's dictionary. On this root the
    // device has no data path (no gateway and no SIM identity for its Wi-Fi tunnel), so the daemon
    // offers no service, from its first answer on.
    kestros::plist::Value availability;
    ASSERT_TRUE(tel::_FNKServerConnectionGetDataServiceAvailability(c, &availability).ok());
    ASSERT_TRUE(availability.isDictionary());
    auto offered = availability.getArray(tel::kFNKRegistrationDataConnectionServices);
    EXPECT_TRUE(!offered || offered->size() == 0) << availability.description();
    int32_t count = 0;
    ASSERT_TRUE(tel::_FNKServerConnectionGetPacketContextCount(c, &count).ok());
    ASSERT_GT(count, 0);
    std::optional<std::string> name;
    ASSERT_TRUE(tel::_FNKServerConnectionCopyPacketContextInterfaceName(c, 0, &name).ok());
    ASSERT_TRUE(name && !name->empty());
    std::optional<std::string> byType;
    auto st = tel::_FNKServerConnectionCopyPacketContextInterfaceNameByServiceType(
        c, tel::kFNKDataConnectionServiceTypeInternet, &byType);
    // Until the daemon has mapped its services to contexts it names none (the caller asks again).
    if (st.ok()) EXPECT_EQ(byType, name) << "the Internet service runs on the first context";
    else EXPECT_EQ(st.error, 22);
    // Without a baseband the context reports no status words: no dictionary, and no error.
    kestros::plist::Value status = kestros::plist::Value::dictionary({});
    ASSERT_TRUE(tel::_FNKServerConnectionCopyDataStatus(c, 0, &status).ok());
    EXPECT_TRUE(status.isNull());
    EXPECT_TRUE(tel::_FNKServerConnectionSetPacketProtocolActiveByServiceType(
                    c, tel::kFNKDataConnectionServiceTypeInternet, 0, true)
                    .ok())
        << "the daemon takes the activation from a client that holds \"spi\"";
    tel::FNKServerConnectionInvalidate(c);
}

TEST_F(TelvaneProcessTest, NetworkCountryCodesComeFromTheRunningDaemon) {
    namespace tel = kestros::telephony;
    EXPECT_EQ(tel::FNKCopyNetworkCountryCode(), std::nullopt) << "no daemon";
    // The daemon's country table, in its default carrier bundle (read on demand).
    auto mobile = kestros::root::user("mobile");
    ASSERT_TRUE(mobile);
    const auto table = mobile->home / "Library/CarrierDefault.bundle/MCC2ISO.plist";
    ASSERT_TRUE(kestros::root::createDirectories(table.parent_path()).ok());
    ASSERT_TRUE(kestros::plist::writeFile(table, kestros::plist::Value::dictionary({{"301", "qm"}, {"333", "xa"}}),
                                          kestros::plist::Format::Xml)
                    .ok());
    TelvaneChild telvane;
    ASSERT_TRUE(telvane.waitFor("Telvane Started.")) << telvane.output();
    // This device has no baseband, so no registration model: the daemon answers the query
    // without any country, whatever its table holds, and the client reads that as absent.
    EXPECT_EQ(tel::FNKCopyNetworkCountryCode(), std::nullopt);
    EXPECT_EQ(tel::FNKCopyLastKnownNetworkCountryCode(), std::nullopt);
}

}  // namespace
