// A contactless payment as another process sees it: tapnard under the launcher on the simulated
// controller, the device protected by a passcode, this test program as the wallet client. The
// client arms an applet of the secure element with its authorization and turns card emulation on;
// a terminal script played through `kestrosctl nfc script FILE` selects the applet and pays; the
// client hears the field, the start and the end; the controller's trace shows the registry
// disarmed and the controller back in wired mode; and the next queued session starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestros/keychain/SecurityLibrary.h"
#include "kestros/nfc/DriverScenario.h"
#include "kestros/nfc/DriverSimulator.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/root/Root.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "tapnard/HardwareManager/NFHardwareManagerError.h"
#include "tapnard/HardwareManager/NFHardwareManagerInterface.h"
#include "TapnardProcessFixture.h"

namespace {

namespace fs = std::filesystem;
namespace q = kestros::qpc;
using kestros::plist::Value;
using namespace tapnard::process_test;
using tapnard::NFApplet;
using tapnard::NFErrorOrNone;
using tapnard::NFHardwareManagerInterface;
using I = NFHardwareManagerInterface;
using Lines = std::vector<std::string>;

constexpr const char* kApplet = "A0000000041010";

// The trace lines this test looks for.
constexpr const char* kCardEmulation = "se=2 uicc=0 host=2";
constexpr const char* kWired = "se=1 uicc=0 host=0";
constexpr const char* kDeauthorize = "transceive 80F40181";

// The secure element of the device: the default one, with a registry listing one payment applet
// (not active) that answers the registry's status, authenticate and authorize commands.
Value scenario() {
    auto rule = [](const char* request, const char* answer) {
        return Value::dictionary({{"request", Value(request)}, {"prefix", Value(true)},
                                  {"responses", Value::array({Value(answer)})}});
    };
    const Value defaults = kestros::nfc::defaultDriverScenario();
    return Value::dictionary({
        {"controller", defaults["controller"]},
        {"secureElement",
         Value::dictionary({{"OSVersion", Value(0x0300)}, {"firmwareVersion", Value(0x0512)},
                            {"compiledFWVersion", Value(0x0512)}, {"hardwareVersion", Value(0x22)},
                            {"deviceType", Value(1)}, {"sequenceCounter", Value(0x0010)},
                            {"referenceCounter", Value(0x0002)}, {"osid", Value(1)}, {"OSMode", Value(2)},
                            {"migrationState", Value(1)}, {"signingKeyType", Value(1)},
                            {"platformIdentifier", Value("KSE00A1")},
                            {"serialNumber", Value("4B53450000A1000000000000000000000000000000000001")},
                            {"appletMap", Value(0)}, {"persistentConfigID", Value(1)}, {"transientConfigID", Value(1)}})},
        {"rules", Value::array({
                      rule("00A4040008A00000015100000000", "6F108408A000000151000000A5049F6501FF9000"),
                      rule("00A4040009A0000001514352530000", "9000"),
                      rule("80F24000", "610E4F07A00000000410109F70020F009000"),
                      rule("80F001", "9000"),
                      rule("80F80000", "A0A1A2A3A4A5A6A7B0B1B2B3B4B5B6B79000"),
                      rule("80F40181", "9000"),
                      rule("80F401", "9000"),
                      rule("80F402", "9000"),
                  })},
    });
}

// What the wallet heard, one line each, in order: "start 7", "field 7 1", "txstart 7", ...
class Wallet final : public tapnard::NFHardwareManagerCallbacks {
public:
    void callbackDidStartSession(uint64_t c, NFErrorOrNone error) override {
        hear("start " + std::to_string(c) + (error ? " error" : ""));
    }
    void callbackDidDetectField(uint64_t c, bool present) override {
        hear("field " + std::to_string(c) + " " + std::to_string(int(present)));
    }
    void callbackDidSelectApplet(uint64_t c, std::string applet) override {
        hear("select " + std::to_string(c) + " " + applet);
    }
    void callbackDidStartTransaction(uint64_t c, std::shared_ptr<tapnard::NFContactlessPaymentStartEvent>) override {
        hear("txstart " + std::to_string(c));
    }
    void callbackDidEndTransaction(uint64_t c, std::shared_ptr<tapnard::NFContactlessPaymentEndEvent>) override {
        hear("txend " + std::to_string(c));
    }
    // Waits until the line was heard; everything heard by then.
    Lines heardUntil(const std::string& line) {
        std::unique_lock l(m);
        changed.wait_for(l, ProcessHarness::kWait,
                         [&] { return std::find(heard.begin(), heard.end(), line) != heard.end(); });
        return heard;
    }

private:
    void hear(std::string line) {
        std::lock_guard l(m);
        heard.push_back(std::move(line));
        changed.notify_all();
    }
    std::mutex m;
    std::condition_variable changed;
    Lines heard;
};

class TapnardContactlessPaymentTest : public TapnardProcessTest {
protected:
    void SetUp() override {
        TapnardProcessTest::SetUp();
        auto path = kestros::root::path(kestros::nfc::kDriverScenarioPath);
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(kestros::plist::writeFile(path, scenario(), kestros::plist::Format::Xml).ok());
        // The keychain as the device has it: the security library, a passcode, and the daemon's
        // own entitlements, for the authorization random the user-authentication service needs.
        const auto library = kestros::root::path(kestros::keychain::kSecurityLibraryPath);
        fs::create_directories(library.parent_path());
        fs::copy_file(TAPNARD_SECURITY_LIBRARY, library, fs::copy_options::overwrite_existing);
        ASSERT_TRUE(kestros::security::keybag::setPasscode("4826").ok());
        installEntitlements(fs::path(TAPNARD_SOURCE_DIR) / "tapnard.entitlements.plist", "tapnard");
        if (HasFatalFailure()) return;

        startTapnard();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(kestros::testing::entitleSelf(
            Value::dictionary({{tapnard::kNFHardwareManagerEntitlement, Value(true)}})));
    }
    void TearDown() override {
        showOutputOnFailure();
        if (client) client->invalidate();
        expectCleanStop();
        ThreadedDeviceTest::TearDown();
    }
    void connect() {
        client = connectToHardwareManager(wallet);
        ASSERT_TRUE(client);
    }
    q::Proxy<I> proxy() { return client->remoteObjectProxy<I>(); }
    std::optional<uint64_t> queuePayment(uint64_t callback) {
        Awaited<std::pair<std::optional<uint64_t>, NFErrorOrNone>> queued;
        client->remoteObjectProxyWithErrorHandler<I>([&queued](const kestros::Error& e) {
                  queued.set({std::nullopt, e});
              }).call<&I::queueContactlessPaymentSession>(callback, [&queued](std::optional<uint64_t> s, bool, NFErrorOrNone e) {
            queued.set({s, std::move(e)});
        });
        EXPECT_TRUE(queued.wait());
        if (!queued.value) return std::nullopt;
        EXPECT_FALSE(queued.value->second) << queued.value->second->description();
        return queued.value->first;
    }
    Lines trace() {
        auto run = kestrosctlNfc(root().string(), {"trace"});
        EXPECT_EQ(run.status, 0) << run.output;
        Lines lines;
        std::istringstream in(run.output);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The trace once a line with the text appeared from `from` on (the disarm waits for the
    // terminal to settle), or as it is when it did not within the harness's bound.
    Lines traceOnce(const std::string& text, long from) {
        const auto until = std::chrono::steady_clock::now() + ProcessHarness::kWait;
        Lines lines = trace();
        while (find(lines, text, from) < 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            lines = trace();
        }
        return lines;
    }
    static long find(const Lines& lines, const std::string& text, long from = 0) {
        for (long i = std::max(from, 0L); i < long(lines.size()); ++i)
            if (lines[size_t(i)].find(text) != std::string::npos) return i;
        return -1;
    }

    std::shared_ptr<Wallet> wallet = std::make_shared<Wallet>();
    q::ObjectConnection::Ptr client;
};

TEST_F(TapnardContactlessPaymentTest, AnArmedAppletPaysAtATerminalAndTheNextSessionStartsAfterTheDisarm) {
    connect();
    auto first = queuePayment(7);
    auto second = queuePayment(8);
    ASSERT_TRUE(first && second) << harness.output(kLabel);
    EXPECT_EQ(wallet->heardUntil("start 7"), (Lines{"start 7"})) << "the second session waits its turn";

    Awaited<std::shared_ptr<NFApplet>> listed;
    proxy().call<&I::getPaymentApplets>(
        *first, [&listed](std::optional<std::vector<std::shared_ptr<NFApplet>>> applets, std::shared_ptr<NFApplet>,
                          std::shared_ptr<NFApplet>, NFErrorOrNone) {
            std::shared_ptr<NFApplet> found;
            for (const auto& a : applets.value_or(std::vector<std::shared_ptr<NFApplet>>{}))
                if (a->identifier() == kApplet) found = a;
            listed.set(found);
        });
    ASSERT_TRUE(listed.wait()) << harness.output(kLabel);
    ASSERT_TRUE(*listed.value) << "the registry lists the applet";

    Awaited<NFErrorOrNone> armed;
    proxy().call<&I::setActivePaymentApplet>(
        *first, *listed.value, false, std::optional<tapnard::Bytes>(tapnard::Bytes{0xCA, 0xFE, 0x01}),
        [&armed](std::shared_ptr<NFApplet>, std::shared_ptr<NFApplet>, NFErrorOrNone e) { armed.set(std::move(e)); });
    ASSERT_TRUE(armed.wait()) << harness.output(kLabel);
    ASSERT_FALSE(*armed.value) << (*armed.value)->description() << harness.output(kLabel);
    Lines before = trace();
    EXPECT_GE(find(before, "transceive 80F80000"), 0) << "the registry answered the challenge";
    EXPECT_GE(find(before, "transceive 80F402"), 0) << "armed, with the wearer's local validation";
    EXPECT_GE(find(before, kCardEmulation), 0) << "card emulation (mode 5)";
    EXPECT_LT(find(before, kDeauthorize), 0);

    auto script = root() / "payment.txt";
    std::ofstream(script) << "# a purchase of 12.50 in euros\npay " << kApplet << " 1250 978\n";
    auto run = kestrosctlNfc(root().string(), {"script", script.string()});
    ASSERT_EQ(run.status, 0) << run.output;

    Lines heard = wallet->heardUntil("txend 7");
    auto at = [&heard](const std::string& line) {
        return long(std::find(heard.begin(), heard.end(), line) - heard.begin());
    };
    ASSERT_LT(at("txend 7"), long(heard.size())) << harness.output(kLabel);
    EXPECT_LT(at("field 7 1"), at("txstart 7"));
    EXPECT_LT(at("txstart 7"), at("txend 7"));
    Lines after = traceOnce(kDeauthorize, long(before.size()));
    const long disarmed = find(after, kDeauthorize, long(before.size()));
    ASSERT_GE(disarmed, 0) << "the registry is disarmed after the transaction";
    EXPECT_GE(find(after, kWired, long(before.size())), 0) << "back to wired mode";
    EXPECT_LT(find(after, kWired, long(before.size())), disarmed) << "disarmed only once in wired mode";

    // The first session ends; the second, queued behind it, starts (told of the field too when
    // the terminal's leaving is not yet believed).
    Awaited<bool> ended;
    proxy().call<&I::endSession>(*first, [&ended] { ended.set(true); });
    ASSERT_TRUE(ended.wait()) << harness.output(kLabel);
    heard = wallet->heardUntil("start 8");
    ASSERT_LT(at("start 8"), long(heard.size())) << ::testing::PrintToString(heard);
    EXPECT_GT(at("start 8"), at("txend 7"));
}

}  // namespace
