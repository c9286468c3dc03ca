// The phone-number entitlement's answer seen by a client of the daemon: a getPhoneNumber the
// carrier answers reaches clients registered for event 106 with the number, the decoded signature,
// the protocol version as verification value and the IMSI; an answer without a usable signature
// reaches no one.
#include <string>

#include "Telvane/Source/Entitlements/tests/CarrierEntitlementsControllerTestFixture.h"
#include "Telvane/Source/TVNQpcServer/tests/QpcServerTestSupport.h"

namespace entitlements::controller_tests {
namespace {

namespace q = kestros::qpc;

class PhoneNumberResponseTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        makeStaticLogger(std::string("ent.notification")).setLevel(fku::level::kTrace);
        q::testing::useInProcessTransport(true);
        server_ = TVNQpcServer::create(false);
        drain();
        server_->start();
        drain();
        telvane::testing::ClientIdentity identity;
        identity.entitlements = {"spi"};
        identity.pid = 4242;
        client_ = std::make_shared<telvane::testing::QpcTestClient>(identity);
        drain();
        client_->registerFor(106);
        writeSettings(0xC1);  // the phone number (0), VoLTE and VoWiFi
        start();
        // The first query goes out at the start; the phone-number request follows its answer.
        transport_->answerEntitlements({{"VoLTE", 6100}, {"VoWiFi", 6100}});
        drain();
    }
    void TearDown() override {
        for (auto& s : transport_->sent) s.completion = nullptr;
        controller_.reset();
        client_.reset();
        drain();
        QpcServerWatchdog::resetForTests();
        server_.reset();
        TVNQpcServer::resetInstanceForTests();
        drain();
        q::testing::useInProcessTransport(false);
        ControllerTest::TearDown();
    }

    // Asks for the number and answers the getPhoneNumber with this section (status 6000 unless
    // the section says otherwise) under protocol version 5.
    void askAndAnswer(Json section) {
        transport_->sent.clear();
        controller_->appendMachineIdToNonce("00");
        drain();
        ASSERT_FALSE(transport_->sent.empty()) << writer_->all();
        auto& s = transport_->sent.back();
        Json answers = Json::array();
        for (const auto& e : s.body) {
            if (e.value("action-name", "") != "getPhoneNumber") continue;
            Json a = {{"response-id", e["request-id"]}, {"status", 6000}};
            a.update(section);
            answers.push_back(a);
        }
        ASSERT_EQ(answers.size(), 1u) << testing::dumpJson(s.body);
        auto r = std::make_shared<fku::Http::HttpResponse>();
        r->result = fku::Http::ErrorType::kCompleted;
        r->status = 200;
        r->headers["x-protocol-version"] = "5";
        const std::string text = answers.dump();
        r->body.assign(text.begin(), text.end());
        s.queue->async([c = s.completion, r] { c(r); });
        drain();
    }
    std::vector<q::qpc_object_t> delivered() const {
        std::vector<q::qpc_object_t> out;
        for (const auto& e : client_->eventsOf(106)) out.push_back(q::qpc_dictionary_get_value(e, "kNotificationDict"));
        return out;
    }

    std::shared_ptr<TVNQpcServer> server_;
    std::shared_ptr<telvane::testing::QpcTestClient> client_;
};

TEST_F(PhoneNumberResponseTest, TheCarriersAnswerReachesClientsAsEvent106) {
    // "c2ln" is base64 for "sig".
    askAndAnswer({{"phone-number", "+15550100"}, {"signature", "c2ln"}, {"imsi", "001010123456789"}});
    const auto events = delivered();
    ASSERT_EQ(events.size(), 1u) << writer_->all();
    ASSERT_TRUE(events[0]);
    EXPECT_STREQ(q::qpc_dictionary_get_string(events[0], "n"), "+15550100");
    EXPECT_STREQ(q::qpc_dictionary_get_string(events[0], "status"), "success");
    EXPECT_STREQ(q::qpc_dictionary_get_string(events[0], "v"), "5");
    EXPECT_STREQ(q::qpc_dictionary_get_string(events[0], "imsi"), "001010123456789");
    size_t length = 0;
    const void* bytes = q::qpc_dictionary_get_data(events[0], "s", &length);
    ASSERT_EQ(length, 3u);
    EXPECT_EQ(std::string(static_cast<const char*>(bytes), length), "sig");
}

TEST_F(PhoneNumberResponseTest, AnswersWithoutAUsableSignatureReachNoClient) {
    const struct {
        const char* what;
        Json section;
        const char* logged;
    } cases[] = {
        {"refused by the carrier", {{"status", 6004}}, "PNR response with empty signature"},
        {"signature that is not base64", {{"phone-number", "+15550100"}, {"signature", "not base64!"}},
         "PNR response with a signature that is not base64"},
    };
    for (const auto& c : cases) {
        writer_->clear();
        askAndAnswer(c.section);
        EXPECT_TRUE(writer_->contains(c.logged)) << c.what << "\n" << writer_->all();
        EXPECT_TRUE(delivered().empty()) << c.what;
    }
}

}  // namespace
}  // namespace entitlements::controller_tests
