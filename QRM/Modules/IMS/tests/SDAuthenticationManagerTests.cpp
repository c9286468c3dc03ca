// AKA and GBA challenges from the IMS agent: which SIM authentication runs, what is written to
// EF-GBABP, and what goes back to the agent.
#include "QRM/Modules/IMS/SDAuthenticationManager.h"

#include <optional>

#include <gtest/gtest.h>

#include "QRM/Modules/CallModule/ImsAuthRecords.h"
#include "QRM/Modules/SMS/tests/MessagingLogCapture.h"
#include "QRM/Modules/Subscriber/SimModel.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros::qpc;
using Bytes = std::vector<uint8_t>;

class Sim final : public SimModel {
public:
    subscriber::SimState getSimState(subscriber::SimCard) override { return subscriber::kSimStateReady; }
    uint32_t getSimTrayStatus() override { return 0; }
    void verifyPin(const std::string&) override {}
    void unblockPin(const std::string&, const std::string&) override {}
    uint64_t getRetryCounts() override { return 0; }
    void changePinPassword(const std::string&, const std::string&) override {}
    void saveSimLockValue(bool, const std::string&) override {}
    void fetchSimLockValue() override {}
    void copyIdentityString(int32_t, std::string&) override {}
    void copyBinaryField(int32_t, std::vector<uint8_t>&) override {}
    void authenticateUicc(const std::string& client, SimAuthType type, const SimAuthParameters& parameters,
                          SimAuthCompletion completion) override {
        requester = client;
        authType = type;
        authParameters = parameters;
        completion(result);
    }
    void authenticateSim(const std::string&, const std::vector<uint8_t>&, const SimAuthRequest&, SimAuthCompletion) override {}
    std::optional<SimAuthInfo> copyAuthInfo() override { return std::nullopt; }
    void resetCsim(std::function<void(bool)> completion) override { completion(false); }
    void writeFile(int32_t fileId, const std::vector<uint8_t>& content, std::function<void(bool)> completion) override {
        writtenFile = fileId;
        written = content;
        completion(writeWorks);
    }

    SimAuthParameters result;
    bool writeWorks = true;
    std::string requester;
    std::optional<SimAuthType> authType;
    SimAuthParameters authParameters;
    std::optional<int32_t> writtenFile;
    Bytes written;
};

class Agent final : public ImsCallAgent {
public:
    bool registerForNotification(int32_t, bool, Callback) override { return true; }
    bool send(const qpc_object_t& request) override {
        sent.push_back(request);
        return true;
    }
    std::vector<qpc_object_t> sent;
};

class SDAuthenticationManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance()->setDomainLevel("5wiAuth", fku::level::kTrace);
        capture = messaging::testing::LogCapture::attach();
        setSharedSimModel(sim);
    }
    void TearDown() override {
        setSharedSimModel(nullptr);
        DeviceTest::TearDown();
    }
    bool logged(const char* text) {
        drain();
        return capture->contains(text);
    }
    static qpc_object_t challenge(uint8_t mode, int64_t transactionId = 41) {
        qpc_object_t d = qpc_dictionary_create();
        qpc_dictionary_set_int64(d, "kRegKeyAuthRequestContext", 1);
        qpc_dictionary_set_int64(d, "kRegKeyAuthRequestMode", mode);
        const Bytes rand{1, 2, 3}, autn{4, 5}, naf{6}, btid{7, 8}, life{9};
        qpc_dictionary_set_data(d, "kRegKeyAuthRequestRand", rand.data(), rand.size());
        qpc_dictionary_set_data(d, "kRegKeyAuthRequestToken", autn.data(), autn.size());
        qpc_dictionary_set_data(d, "kIMSRegKeyAuthRequestNafId", naf.data(), naf.size());
        qpc_dictionary_set_data(d, "kIMSRegKeyAuthRequestGbaBTid", btid.data(), btid.size());
        qpc_dictionary_set_data(d, "kIMSRegKeyAuthRequestGbaKeyLifetime", life.data(), life.size());
        qpc_dictionary_set_int64(d, "kRegKeyAuthTransactionId", transactionId);
        return d;
    }
    // The response the agent received last.
    std::optional<ims::aka::Response> lastResponse() {
        if (agent->sent.empty()) return std::nullopt;
        qpc_object_t info = qpc_dictionary_get_value(agent->sent.back(), "kRegAuthInfo");
        ims::aka::Response r;
        if (!r.Deserialize(qpc_dictionary_get_value(info, "kRegKeyAuthResult"))) return std::nullopt;
        return r;
    }

    std::shared_ptr<Sim> sim = std::make_shared<Sim>();
    std::shared_ptr<Agent> agent = std::make_shared<Agent>();
    std::shared_ptr<messaging::testing::LogCapture> capture;
    SDAuthenticationManager manager;
};

TEST_F(SDAuthenticationManagerTest, EachModeRunsItsSimAuthentication) {
    struct Case {
        uint8_t mode;
        bool imsCredentials;
        SimAuthType expected;
    };
    for (const Case& c : {Case{ims::aka::kAKA, true, kIMS_AKA}, Case{ims::aka::kAKA, false, kEAP_AKA},
                          Case{ims::aka::kGBA_BS, false, kIMS_GBA_BS}, Case{ims::aka::kGBA_ME, true, kEAP_AKA}}) {
        sim->authType.reset();
        manager.handleAuthChallenge(agent, challenge(c.mode), c.imsCredentials);
        ASSERT_TRUE(sim->authType) << int(c.mode);
        EXPECT_EQ(*sim->authType, c.expected) << int(c.mode);
        EXPECT_EQ(sim->requester, "system-determination");
        EXPECT_EQ(sim->authParameters, (SimAuthParameters{{0, {1, 2, 3}}, {1, {4, 5}}}));
        EXPECT_FALSE(sim->writtenFile) << "only GBA-NAF writes EF-GBABP";
    }
    EXPECT_TRUE(logged("Received challenge for context kIMS_AKA"));
}

TEST_F(SDAuthenticationManagerTest, GbaNafStoresTheBootstrappingParametersFirstAndAuthenticatesEvenWhenThatFails) {
    for (bool works : {true, false}) {
        sim->writeWorks = works;
        sim->authType.reset();
        manager.handleAuthChallenge(agent, challenge(ims::aka::kGBA_NAF), false);
        ASSERT_EQ(sim->writtenFile, SDAuthenticationManager::kEfGbabp);
        EXPECT_EQ(sim->written, (Bytes{3, 1, 2, 3, 2, 7, 8, 1, 9}));
        ASSERT_TRUE(sim->authType);
        EXPECT_EQ(*sim->authType, kIMS_GBA_NAF);
        EXPECT_EQ(sim->authParameters, (SimAuthParameters{{2, {6}}}));
    }
    EXPECT_TRUE(logged("Successful write to EF-GBABP (Bootstrapping parameters)"));
    EXPECT_TRUE(logged("Failed to write to EF-GBABP (Bootstrapping parameters)"));
}

TEST_F(SDAuthenticationManagerTest, TheResponseCarriesTheSimResultAndTheTransaction) {
    struct Case {
        uint8_t mode;
        SimAuthParameters result;
        int32_t status;
    };
    const Bytes res{0x11}, ik{0x22}, ck{0x33}, auts{0x44}, ks{0x55};
    for (const Case& c : {Case{ims::aka::kAKA, {{5, res}, {6, ck}, {7, ik}}, 1}, Case{ims::aka::kAKA, {{9, auts}}, 2},
                          Case{ims::aka::kAKA, {}, 3}, Case{ims::aka::kGBA_BS, {{5, res}}, 1},
                          Case{ims::aka::kGBA_BS, {{9, auts}}, 3}, Case{ims::aka::kGBA_NAF, {{8, ks}}, 1},
                          Case{ims::aka::kGBA_NAF, {{5, res}}, 3}}) {
        sim->result = c.result;
        agent->sent.clear();
        manager.handleAuthChallenge(agent, challenge(c.mode, 977), true);
        auto r = lastResponse();
        ASSERT_TRUE(r) << int(c.mode);
        EXPECT_EQ(r->result, c.status) << int(c.mode);
        EXPECT_EQ(r->transactionId, 977);
        EXPECT_EQ(r->mode, c.mode);
        EXPECT_EQ(r->context, 1);
        if (c.status == 2) {
            EXPECT_EQ(r->syncFailure.auts, auts);
        }
        if (c.status == 1 && c.mode == ims::aka::kAKA) {
            EXPECT_EQ(r->success.res, res);
            EXPECT_EQ(r->success.ik, ik);
            EXPECT_EQ(r->success.ck, ck);
        }
        if (c.status == 1 && c.mode == ims::aka::kGBA_NAF) {
            EXPECT_EQ(r->success.ksExtNaf, ks);
        }
    }
    EXPECT_TRUE(logged("Received callback for AuthChallenge"));
}

TEST_F(SDAuthenticationManagerTest, BadChallengesAreDroppedWithoutAnAnswer) {
    manager.handleAuthChallenge(nullptr, challenge(ims::aka::kAKA), true);
    EXPECT_TRUE(logged("handleAuthChallenge. Invalid client handle. Ignoring AUTH request"));

    qpc_object_t noAutn = qpc_dictionary_create();
    qpc_dictionary_set_int64(noAutn, "kRegKeyAuthRequestMode", ims::aka::kAKA);
    const Bytes rand{1};
    qpc_dictionary_set_data(noAutn, "kRegKeyAuthRequestRand", rand.data(), rand.size());
    manager.handleAuthChallenge(agent, noAutn, true);
    manager.handleAuthChallenge(agent, qpc_object_t(), true);
    manager.handleAuthChallenge(agent, challenge(7), true);
    drain();
    EXPECT_EQ(capture->count("Failed to deserialize Auth challenge. Can't authenticate"), 3u);

    // A field too long for its length byte would corrupt EF-GBABP.
    qpc_object_t longNaf = challenge(ims::aka::kGBA_NAF);
    const Bytes big(256, 0xAB);
    qpc_dictionary_set_data(longNaf, "kIMSRegKeyAuthRequestGbaBTid", big.data(), big.size());
    manager.handleAuthChallenge(agent, longNaf, true);
    EXPECT_FALSE(sim->writtenFile);
    EXPECT_FALSE(sim->authType);
    EXPECT_TRUE(agent->sent.empty());
}

TEST_F(SDAuthenticationManagerTest, WithoutASubscriberModelTheAgentHearsAFailure) {
    setSharedSimModel(nullptr);
    manager.handleAuthChallenge(agent, challenge(ims::aka::kAKA, 5), true);
    auto r = lastResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result, 3);
    EXPECT_EQ(r->transactionId, 5);
}

TEST_F(SDAuthenticationManagerTest, ChallengeValuesNeverReachTheLog) {
    sim->result = {{5, {0xDE, 0xAD}}, {6, {0xBE}}, {7, {0xEF}}};
    manager.handleAuthChallenge(agent, challenge(ims::aka::kAKA), true);
    drain();
    EXPECT_FALSE(capture->contains("dead"));
    EXPECT_FALSE(capture->contains("DEAD"));
}

}  // namespace
