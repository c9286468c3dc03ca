#include <gtest/gtest.h>

#include "PeerTestSupport.h"
#include "kestros/af/AFConstants.h"
#include "kestros/testing/ExpectAssertion.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Peer/VLDPBDeviceMessages.h"
#include "velorad/Peer/VLDSharedDataConnection.h"
#include "velorad/Peer/VLDSharedDataRemote.h"

namespace velorad_peer_testing {
namespace {

constexpr const char* kService = VLDDeviceServiceIdentifier;

struct WristCore : VLDSharedDataConnectionDelegate {
    std::vector<VLDSharedData> received;
    void sharedDataConnectionDidUpdateSharedData(VLDSharedDataConnection&, const VLDSharedData& d) override {
        received.push_back(d);
    }
};

struct PhoneCore : VLDSharedDataRemoteSource {
    VLDSharedData data;
    int asked = 0;
    std::optional<kestros::af::AFRequestInfo> remoteRequest;
    bool remoteSuccess = true;
    void getSharedDataForPeer(std::function<void(VLDSharedData)> completion) override {
        ++asked;
        completion(data);
    }
    void handleRemoteRequest(kestros::af::AFRequestInfo info, std::function<void(bool)> completion) override {
        remoteRequest = info;
        completion(remoteSuccess);
    }
};

VLDSharedData phoneSettings(const std::string& language) {
    VLDSharedData d;
    d.veloraEnabled = true;
    d.dictationEnabled = true;
    d.activityContinuationAllowed = true;
    d.assistantId = "A-77";
    d.speechId = "S-91";
    d.languageCode = language;
    d.hostname = "assistant.quillon.invalid";
    return d;
}

class SharedDataTest : public PeerTest {
protected:
    void SetUp() override {
        PeerTest::SetUp();
        // The phone serves wrist devices of this product and version in these languages.
        ASSERT_TRUE(kestros::root::createDirectories(kestros::root::path("/System/Library/Assistant"), 0755));
        ASSERT_TRUE(kestros::root::writeFileAtomically(
            kestros::root::path("/System/Library/Assistant/RemoteDeviceLanguages.plist"),
            R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>
               <key>Wrist OS</key><dict><key>4.2</key><array><string>en-GB</string><string>de-CH</string></array></dict>
               </dict></plist>)",
            0644));
        phoneCore_->data = phoneSettings("en-GB");
        connection_ = VLDSharedDataConnection::initWithDelegate(wristCore_, wrist_);
        remote_ = VLDSharedDataRemote::init(phoneCore_, phone_);
        drain();
    }
    void TearDown() override {
        connection_.reset();
        remote_.reset();
        PeerTest::TearDown();
    }
    std::optional<VLDSharedData> fetch(bool useCache) {
        std::optional<VLDSharedData> got;
        bool called = false;
        connection_->getSharedDataFromPeerUseCache(useCache, [&](std::optional<VLDSharedData> d) {
            called = true;
            got = std::move(d);
        });
        drain();
        EXPECT_TRUE(called);
        return got;
    }

    std::shared_ptr<WristCore> wristCore_ = std::make_shared<WristCore>();
    std::shared_ptr<PhoneCore> phoneCore_ = std::make_shared<PhoneCore>();
    std::shared_ptr<VLDSharedDataConnection> connection_;
    std::shared_ptr<VLDSharedDataRemote> remote_;
};

TEST_F(SharedDataTest, FetchAsksThePhoneOnceAndTheCacheAnswersWithoutAMessage) {
    auto first = fetch(true);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, phoneSettings("en-GB"));
    EXPECT_EQ(protobufsAt(phone_, kService).size(), 1u);
    EXPECT_EQ(phoneCore_->asked, 1);
    EXPECT_TRUE(logs().contains("Getting Peer Data from VLDCommandCenter"));

    auto cached = fetch(true);
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, *first);
    EXPECT_EQ(protobufsAt(phone_, kService).size(), 1u);

    // Without the cache the phone answers from the record it keeps, even though its settings
    // changed without a notification.
    phoneCore_->data = phoneSettings("de-CH");
    auto fresh = fetch(false);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->languageCode, "en-GB");
    EXPECT_EQ(phoneCore_->asked, 1);
    EXPECT_TRUE(logs().contains("Already have Peer Data returning now!"));
}

TEST_F(SharedDataTest, ALanguageThePeerDoesNotSupportSwitchesTheAssistantOffInTheMessageOnly) {
    phoneCore_->data = phoneSettings("fr-FR");
    auto got = fetch(false);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->veloraEnabled);
    auto expected = phoneSettings("fr-FR");
    expected.veloraEnabled = false;
    EXPECT_EQ(*got, expected);
    EXPECT_TRUE(logs().contains("Forcing Velora to off because peer does not support language"));
}

TEST_F(SharedDataTest, AChangeNotificationPushesTheRecordToTheWristsDelegate) {
    phoneCore_->data = phoneSettings("de-CH");
    kestros::notify::NotificationCenter::defaultCenter().post(VLDSharedDataDidChangeNotification);
    drain();
    auto pushes = protobufsAt(wrist_, kService);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].protobufType, 2);
    EXPECT_FALSE(pushes[0].isResponse);
    EXPECT_EQ(pushes[0].options.entries().size(), 0u);  // a plain send
    ASSERT_EQ(wristCore_->received.size(), 1u);
    EXPECT_EQ(wristCore_->received[0], phoneSettings("de-CH"));
    EXPECT_EQ(connection_->cachedData(), phoneSettings("de-CH"));
}

TEST_F(SharedDataTest, AnEmptyAnswerIsAFailureAndKeepsTheCachedRecord) {
    ASSERT_TRUE(fetch(false));
    // The phone restarts with a channel that does not handle the service's requests yet: it
    // answers with an empty message.
    remote_.reset();
    auto bare = VLDPeerConnection::initWithServiceIdentifier(kService, &VLDDeviceRequestTypeForClass, false, phone_);
    bare->sendRequest(std::make_shared<_VLDPBDeviceGetDataRequest>(), true);  // makes its service object
    drain();
    EXPECT_FALSE(fetch(false));
    EXPECT_EQ(connection_->cachedData(), phoneSettings("en-GB"));
    EXPECT_TRUE(wristCore_->received.empty());
}

TEST_F(SharedDataTest, APushWithNoFieldPresentIsIgnored) {
    ASSERT_TRUE(fetch(false));
    auto raw = VLDPeerConnection::initWithServiceIdentifier("com.quillon.private.alvorn.velora.device",
                                                            &VLDDeviceRequestTypeForClass, false, phone_);
    raw->sendRequest(std::make_shared<_VLDPBDeviceSetDataRequest>());
    drain();
    EXPECT_EQ(protobufsAt(wrist_, kService).size(), 2u);  // the answer to the fetch and the push
    EXPECT_TRUE(wristCore_->received.empty());
    EXPECT_EQ(connection_->cachedData(), phoneSettings("en-GB"));
}

TEST_F(SharedDataTest, APartialRecordReadsNoForMissingSwitchesAndNoneForMissingTexts) {
    _VLDPBDeviceSetDataRequest m;
    m.setLanguageCode("de-CH");
    m.setDictationEnabled(true);
    auto back = _VLDPBDeviceSetDataRequest::cls().initWithData(m.data());
    ASSERT_TRUE(back);
    auto d = static_cast<_VLDPBDeviceSetDataRequest&>(*back)._vld_data();
    EXPECT_FALSE(d.veloraEnabled);
    EXPECT_TRUE(d.dictationEnabled);
    EXPECT_FALSE(d.activityContinuationAllowed);
    EXPECT_FALSE(d.assistantId);
    EXPECT_EQ(d.languageCode, "de-CH");
    EXPECT_EQ(back->dictionaryRepresentation().getString("language_code"), "de-CH");
    // The description names the account's identifiers without their values.
    EXPECT_EQ(phoneSettings("en-GB").description().find("A-77"), std::string::npos);
}

TEST_F(SharedDataTest, StartRemoteRequestReportsThePhonesSuccessAndTreatsMissingSuccessAsFailure) {
    struct Case {
        const char* name;
        bool phoneSuccess;
        bool nearby;
        std::optional<std::pair<std::string, int64_t>> error;
    };
    std::vector<Case> cases = {
        {"started", true, true, std::nullopt},
        {"phone failed", false, true, std::make_pair(std::string(kestros::af::kAFAssistantErrorDomain), int64_t(1200))},
        {"phone away", true, false, std::make_pair(std::string(VLDRemoteConnectionErrorDomain), int64_t(4))},
    };
    for (auto& c : cases) {
        fabric()->setNearby("PHONE-1", c.nearby);
        drain();
        phoneCore_->remoteSuccess = c.phoneSuccess;
        phoneCore_->remoteRequest.reset();
        kestros::af::AFRequestInfo info;
        info.text = "what is on my calendar";
        info.relavoURLString = "https://relavo.invalid/x";
        bool called = false;
        std::optional<kestros::Error> error;
        connection_->startRemoteRequest(info, [&](std::optional<kestros::Error> e) {
            called = true;
            error = e;
        });
        drain();
        ASSERT_TRUE(called) << c.name;
        EXPECT_EQ(bool(error), bool(c.error)) << c.name;
        if (error && c.error) {
            EXPECT_TRUE(error->is(c.error->first, c.error->second)) << c.name;
        }
        if (c.nearby) {
            ASSERT_TRUE(phoneCore_->remoteRequest) << c.name;
            EXPECT_EQ(phoneCore_->remoteRequest->text, "what is on my calendar");
            EXPECT_EQ(phoneCore_->remoteRequest->relavoURLString, "https://relavo.invalid/x");
        } else {
            EXPECT_FALSE(phoneCore_->remoteRequest) << c.name;
        }
    }
    // An answer without `success` counts as a failure.
    _VLDPBDeviceStartRemoteResponse empty;
    EXPECT_FALSE(empty.hasSuccess());
}

// A phone whose daemon never answers (no handler for the service): the fetch and the start-remote
// each complete once, at the channel's time-out, with the send failure; nothing stays pending.
TEST_F(SharedDataTest, RequestsToAPhoneThatNeverAnswersCompleteOnceWithCode3) {
    using namespace std::chrono_literals;
    remote_.reset();
    drain();
    int fetches = 0;
    std::optional<VLDSharedData> fetched = phoneSettings("xx");
    connection_->getSharedDataFromPeerUseCache(false, [&](std::optional<VLDSharedData> d) {
        ++fetches;
        fetched = std::move(d);
    });
    int starts = 0;
    std::optional<kestros::Error> startError;
    connection_->startRemoteRequest(kestros::af::AFRequestInfo{}, [&](std::optional<kestros::Error> e) {
        ++starts;
        startError = e;
    });
    drain();
    EXPECT_EQ(protobufsAt(phone_, kService).size(), 2u);
    EXPECT_EQ(fetches + starts, 0);
    advance(std::chrono::duration_cast<kestros::time::Duration>(
        std::chrono::duration<double>(VLDPeerRequestDefaultTimeout)));
    drain();
    EXPECT_EQ(fetches, 1);
    EXPECT_FALSE(fetched);
    ASSERT_EQ(starts, 1);
    ASSERT_TRUE(startError);
    EXPECT_TRUE(startError->is(VLDRemoteConnectionErrorDomain, 3));
    advance(std::chrono::duration_cast<kestros::time::Duration>(
        std::chrono::duration<double>(VLDPeerRequestDefaultTimeout)));
    drain();
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(starts, 1);
}

// The paired device leaving the fabric fails what waits for it at once.
TEST_F(SharedDataTest, APairedDeviceThatGoesAwayFailsThePendingRequests) {
    remote_.reset();
    drain();
    int starts = 0;
    std::optional<kestros::Error> startError;
    connection_->startRemoteRequest(kestros::af::AFRequestInfo{}, [&](std::optional<kestros::Error> e) {
        ++starts;
        startError = e;
    });
    drain();
    EXPECT_EQ(starts, 0);
    phone_->detach();
    drain();
    ASSERT_EQ(starts, 1);
    ASSERT_TRUE(startError);
    EXPECT_TRUE(startError->is(VLDRemoteConnectionErrorDomain, 3));
}

TEST_F(SharedDataTest, PushWithoutAPeerAccountSendsNothingAndTheDelegateIsRequired) {
    struct Gone : VLDSharedDataConnectionDelegate {
        void sharedDataConnectionDidUpdateSharedData(VLDSharedDataConnection&, const VLDSharedData&) override {}
    };
    EXPECT_ASSERTION_FAILURE(VLDSharedDataConnection::initWithDelegate(std::weak_ptr<Gone>{}, wrist_),
                             "Invalid parameter not satisfying: delegate");
    auto lonely = VLDSharedDataRemote::init(phoneCore_, phone_);
    bool done = false;
    lonely->pushSharedDataToPeer([&] { done = true; });  // its channel has no service object yet
    drain();
    EXPECT_TRUE(done);
    EXPECT_TRUE(logs().contains("Not pushing shared data because we have no peer"));
}

}  // namespace
}  // namespace velorad_peer_testing
