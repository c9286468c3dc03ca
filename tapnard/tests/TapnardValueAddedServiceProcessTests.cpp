// tapnard under the launcher on the simulated controller, with this test program as a loyalty
// client: its value-added service session offers a merchant's pass, and a reader script played
// through `kestrosctl nfc reader FILE` selects the loyalty application and asks for the pass. The
// reader's answers are read back from the controller's trace, and the client hears of the
// exchange once the reader has left.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "kestros/nfc/DriverScenario.h"
#include "kestros/nfc/KRXClient.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "tapnard/HardwareManager/NFHardwareManagerError.h"
#include "tapnard/HardwareManager/NFHardwareManagerInterface.h"
#include "TapnardProcessFixture.h"

namespace {

namespace q = kestros::qpc;
using kestros::plist::Value;
using namespace tapnard::process_test;
using tapnard::Bytes;
using tapnard::NFErrorOrNone;
using tapnard::NFHardwareManagerInterface;
using tapnard::NFValueAddedServiceCard;
using tapnard::NFValueAddedServiceTransaction;

std::string repeated(const std::string& byteHex, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += byteHex;
    return out;
}

// The merchant the client holds a pass of, its token and 100 bytes of pass data.
const std::string kMerchant = repeated("4D", 32);
const std::string kToken = repeated("7E", 16);
const std::string kPassData = repeated("50", 100);

// SELECT "OSE.VAS.01"; GET VAS DATA for the merchant, pass wanted, terminal "loyalty only".
const std::string kSelect = "00A404000A4F53452E5641532E303100";
const std::string kGetVasData = "80CA01012F9F220201009F2520" + kMerchant + "9F26040000000200";

// The select answer up to the nonce, and after it: label "Tappel", version 01 00, the nonce,
// capabilities 0x1E (no payment session is ready).
const std::string kSelectAnswerHead = "6F1B500654617070656C9F210201009F2404";
const std::string kSelectAnswerTail = "9F23040000001E9000";
// The pass: template 70 with the token and all of the pass data.
const std::string kPassAnswer = "707A9F2A10" + kToken + "9F2764" + kPassData + "9000";

Bytes bytesOf(const std::string& hex) { return *kestros::nfc::bytesFromHex(hex); }

using Transactions = std::vector<std::shared_ptr<NFValueAddedServiceTransaction>>;

// The client's callback object: the session's start, the selections and each report of
// transactions, in the order they came.
class Listener final : public tapnard::NFHardwareManagerCallbacks {
public:
    void callbackDidStartSession(uint64_t callback, NFErrorOrNone error) override {
        started.set(std::to_string(callback) + (error ? " error" : ""));
    }
    void didSelectValueAddedService(uint64_t callback, bool selected) override {
        std::lock_guard l(m);
        heard.push_back("selected " + std::to_string(callback) + " " + std::to_string(int(selected)));
        changed.notify_all();
    }
    void didPerformValueAddedServiceTransactions(uint64_t callback, Transactions transactions) override {
        std::lock_guard l(m);
        heard.push_back("transactions " + std::to_string(callback) + " " + std::to_string(transactions.size()));
        reports.push_back(std::move(transactions));
        changed.notify_all();
    }
    // Waits until this many reports came; what was heard by then.
    std::vector<std::string> heardAfterReports(size_t count) {
        std::unique_lock l(m);
        changed.wait_for(l, ProcessHarness::kWait, [&] { return reports.size() >= count; });
        return heard;
    }
    Transactions report(size_t i) {
        std::lock_guard l(m);
        return i < reports.size() ? reports[i] : Transactions{};
    }

    Awaited<std::string> started;

private:
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::string> heard;
    std::vector<Transactions> reports;
};

class TapnardValueAddedServiceTest : public TapnardProcessTest {
protected:
    void SetUp() override {
        TapnardProcessTest::SetUp();
        auto scenario = kestros::nfc::installDefaultDriverScenario();
        ASSERT_TRUE(scenario) << scenario.error().description();
        startTapnard();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(kestros::testing::entitleSelf(
            Value::dictionary({{tapnard::kNFHardwareManagerEntitlement, Value(true)}})));
    }
    q::ObjectConnection::Ptr connect() { return connectToHardwareManager(listener); }
    // Plays a reader script; the reader's answers the controller sent from then on.
    std::vector<std::string> playReader(const std::string& script) {
        const std::size_t before = readerAnswers().size();
        auto path = root() / ("reader-" + std::to_string(++scripts) + ".txt");
        std::ofstream(path) << script;
        auto run = kestrosctlNfc(root().string(), {"reader", path.string()});
        EXPECT_EQ(run.status, 0) << run.output;
        auto all = readerAnswers();
        return before < all.size() ? std::vector<std::string>(all.begin() + long(before), all.end())
                                   : std::vector<std::string>{};
    }
    // Every "reader <- HEX" line of the controller's trace, as HEX.
    std::vector<std::string> readerAnswers() {
        auto trace = kestrosctlNfc(root().string(), {"trace"});
        std::vector<std::string> answers;
        std::istringstream lines(trace.output);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("reader <- ", 0) == 0) answers.push_back(line.substr(10));
        return answers;
    }

    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
    int scripts = 0;
};

TEST_F(TapnardValueAddedServiceTest, AReaderGetsTheMerchantsPassAndTheClientHearsOfOneTransaction) {
    auto client = connect();
    ASSERT_TRUE(client);
    auto card = NFValueAddedServiceCard::init();
    card->setIdentifier(bytesOf(kMerchant));
    card->setType(1);
    card->setToken(bytesOf(kToken));
    card->setData(bytesOf(kPassData));
    // Another merchant's card before it: the lookup goes by the merchant identifier.
    auto other = NFValueAddedServiceCard::init();
    other->setIdentifier(bytesOf(repeated("11", 32)));
    other->setToken(bytesOf(repeated("22", 16)));
    other->setData(bytesOf("33"));

    Awaited<std::pair<std::optional<uint64_t>, NFErrorOrNone>> queued;
    client->remoteObjectProxyWithErrorHandler<NFHardwareManagerInterface>([&queued](const kestros::Error& e) {
          queued.set({std::nullopt, e});
      }).call<&NFHardwareManagerInterface::queueHostCardEmulationSession>(
        uint64_t(7), std::vector<std::shared_ptr<NFValueAddedServiceCard>>{other, card},
        [&queued](std::optional<uint64_t> session, NFErrorOrNone error) { queued.set({session, std::move(error)}); });
    ASSERT_TRUE(queued.wait()) << harness.output(kLabel);
    ASSERT_FALSE(queued.value->second) << queued.value->second->description();
    ASSERT_TRUE(queued.value->first);
    const uint64_t session = *queued.value->first;
    ASSERT_TRUE(listener->started.wait());
    EXPECT_EQ(*listener->started.value, "7");

    Awaited<NFErrorOrNone> emulating;
    client->remoteObjectProxy<NFHardwareManagerInterface>().call<&NFHardwareManagerInterface::startEmulation>(
        session, [&emulating](std::optional<kestros::Error> e) { emulating.set(std::move(e)); });
    ASSERT_TRUE(emulating.wait()) << harness.output(kLabel);
    ASSERT_FALSE(*emulating.value) << (*emulating.value)->description();

    auto answers = playReader("# a loyalty terminal asks for the merchant's pass\nreader " + kSelect + " " + kGetVasData +
                              "\nwait reader\n");
    ASSERT_EQ(answers.size(), 2u) << harness.output(kLabel);
    const size_t nonceAt = kSelectAnswerHead.size();
    ASSERT_EQ(answers[0].size(), nonceAt + 8 + kSelectAnswerTail.size()) << answers[0];
    EXPECT_EQ(answers[0].substr(0, nonceAt), kSelectAnswerHead);
    EXPECT_EQ(answers[0].substr(nonceAt + 8), kSelectAnswerTail);
    EXPECT_EQ(answers[1], kPassAnswer);

    // One report, after the reader left, holding the one exchange.
    EXPECT_EQ(listener->heardAfterReports(1), (std::vector<std::string>{"selected 7 1", "transactions 7 1"}));
    Transactions first = listener->report(0);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]->didSucceed(), true);
    EXPECT_EQ(first[0]->merchantId(), bytesOf(kMerchant));
    EXPECT_EQ(first[0]->token(), bytesOf(kToken));
    EXPECT_EQ(first[0]->passData(), bytesOf(kPassData));
    EXPECT_STREQ(first[0]->terminalModeDescription(), "Loyalty Only");

    // The next reader only selects: a fresh nonce, and a report with nothing in it.
    auto again = playReader("reader " + kSelect + "\nwait reader\n");
    ASSERT_EQ(again.size(), 1u) << harness.output(kLabel);
    EXPECT_EQ(again[0].substr(0, nonceAt), kSelectAnswerHead);
    EXPECT_NE(again[0].substr(nonceAt, 8), answers[0].substr(nonceAt, 8)) << "the nonce is drawn at each select";
    EXPECT_EQ(listener->heardAfterReports(2),
              (std::vector<std::string>{"selected 7 1", "transactions 7 1", "selected 7 1", "transactions 7 0"}));

    Awaited<bool> ended;
    client->remoteObjectProxy<NFHardwareManagerInterface>().call<&NFHardwareManagerInterface::endSession>(
        session, [&ended] { ended.set(true); });
    ASSERT_TRUE(ended.wait()) << harness.output(kLabel);
    // The loyalty emulation never reported a payment activity of its own, so its end stops none
    // (a payment's running activity is not the loyalty session's to stop).
    for (const auto& line : kestros::nfc::krx_testing::recordedCallLines())
        EXPECT_EQ(line.find("activityStopped"), std::string::npos) << line;
    client->invalidate();
    EXPECT_EQ(harness.stop(kLabel), 0);
}

}  // namespace
