#include "PushTestSupport.h"

#include "keyvard/Accounts/VRLQuillonIDCodeGenerator.h"
#include "kestros/account/VRLLocalizedStrings.h"
#include "kestros/account/VRLURLSession.h"
#include "kestros/plist/Serialization.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/usernotif/UserNotification.h"

namespace keyvard::testing {
namespace {

namespace net = kestros::net;
namespace un = kestros::usernotif;
using un::testing::RecordedNotice;

constexpr const char* kAltDSID = "001877.brennhalde";

class PushNotificationTest : public PushTest {
protected:
    void SetUp() override {
        PushTest::SetUp();
        serveNotices();
        kestros::location::geocoding::addPlace(place(47.10, 8.20, "Brennhalde", "Vorland"), 5000);
        kestros::location::geocoding::addPlace(place(46.00, 7.00, nullptr, "Oberland"), 5000);
        account = addTessaryAccount("lena@brennhalde.example", kAltDSID, "hb-1", {1}, "prk-secret");
        nimbrel = addNimbrelAccount("lena@brennhalde.example", kAltDSID, true);
        push()->setSettingsURLOpener([this](const std::string& url) {
            std::lock_guard l(m);
            opened.push_back(url);
            return true;
        });
        startPush();
        server->clearRequests();
    }
    static kestros::location::Placemark place(double lat, double lng, const char* locality, const char* area) {
        kestros::location::Placemark p;
        p.coordinate = {lat, lng};
        if (locality) p.locality = locality;
        if (area) p.administrativeArea = area;
        return p;
    }
    std::shared_ptr<VRLQuillonIDPushHelperService> push() { return VRLQuillonIDPushHelperService::sharedService(); }

    void send(const std::string& json) { ASSERT_TRUE(net::sendPushJson(kVRLPushTopic, json).ok()); }
    // Runs the main queue, where push messages arrive, until pred holds.
    bool pumpUntil(const std::function<bool()>& pred) {
        return eventually([&] {
            drain();
            return pred();
        });
    }
    // Waits for the n-th notice shown (1-based) and returns it.
    RecordedNotice waitForNotice(size_t n) {
        EXPECT_TRUE(pumpUntil([&] { return shownNotices().size() >= n; })) << "notice " << n;
        auto shown = shownNotices();
        return shown.size() >= n ? shown[n - 1] : RecordedNotice{};
    }
    void answer(const RecordedNotice& notice, int64_t response) {
        ASSERT_TRUE(eventually([&] { return notices->respond(notice.identifier, response); }));
    }
    std::vector<Value> acks() const {
        std::vector<Value> out;
        for (const auto& r : server->requests(acct::VRLURLBagKeyNotificationAckURL)) out.push_back(r.bodyValue());
        return out;
    }
    std::vector<std::string> openedURLs() {
        std::lock_guard l(m);
        return opened;
    }
    static std::string text(const RecordedNotice& n, const char* key) { return n.contents.getString(key).value_or("<none>"); }

    acct::VRLAccountPtr account;
    acct::VRLAccountPtr nimbrel;
    std::mutex m;
    std::vector<std::string> opened;
};

TEST_F(PushNotificationTest, AnAcceptedCommandIsAcknowledgedThenItsActionRuns) {
    struct Case {
        uint64_t command;
        std::optional<std::string> url;
        const char* method;  // the action's line
        const char* line;
    };
    const Case cases[] = {
        {200, "prefs:root=Keepon&path=TRUSTED_DEVICES", "_showTrustedDevicesForAccount",
         "Will take user to trusted device list in Settings..."},
        {500, "prefs:root=Keepon&path=TRUSTED_DEVICES", "_showTrustedDevicesForAccount",
         "Will take user to trusted device list in Settings..."},
        {800, "prefs:root=Keepon&qaaction=repairAccount", "_startRepairFlowForAccount",
         "Will take user to account-repair flow in Settings..."},
        // The account's Nimbrel account is the primary one.
        {300, "prefs:root=Keepon&qaaction=resetPassword", "_startPasswordResetFlowForAccount",
         "Will take user to password-reset flow in Settings for "},
        {900, std::nullopt, "_performCommand", "No action to be done for push command 900."},
    };
    ASSERT_TRUE(kestros::security::keybag::setPasscode("2580").ok());
    size_t n = 0, urls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        logs().clear();
        const std::string txnid = "T-" + std::to_string(c.command);
        send(R"({"cmd":)" + std::to_string(c.command) + R"(,"txnid":")" + txnid + R"(","adsid":"001877.brennhalde",
                "qpn":{"alert":{"title":"Account notice","body":"Something happened","defbtn":"Show","albtn":"Later"}}})");
        auto notice = waitForNotice(++n);
        EXPECT_EQ(text(notice, un::kAlertHeaderKey), "Account notice");
        EXPECT_EQ(text(notice, un::kAlertMessageKey), "Something happened");
        EXPECT_EQ(text(notice, un::kDefaultButtonTitleKey), "Show");
        EXPECT_EQ(text(notice, un::kAlternateButtonTitleKey), "Later");
        EXPECT_EQ(notice.timeout, 0.0);
        EXPECT_EQ(notice.alertLevel, 0u);
        EXPECT_EQ(notice.optionFlags, 0u);
        EXPECT_EQ(notice.contents.getBool(un::kAlertTopMostKey), true);
        EXPECT_EQ(notice.contents.getBool(un::LDUserNotificationDismissOnLock), false);
        EXPECT_EQ(notice.contents.getBool(un::LDUserNotificationDontDismissOnUnlock), true);
        EXPECT_EQ(notice.contents.getInt(un::LDUserNotificationSystemSoundIDKey), 1015);
        // The shell shows it as it is made; the daemon files it just after.
        EXPECT_TRUE(eventually([&] { return push()->openNotificationCount() == 1; }));

        answer(notice, un::kAlertDefaultResponse);
        ASSERT_TRUE(eventually([&] { return acks().size() == n; }));
        const Value ack = acks().back();
        EXPECT_EQ(ack["Header"].size(), 0u);
        EXPECT_EQ(ack["Request"], Value::dictionary({{"txnid", Value(txnid)}, {"cmd", Value::integer(int64_t(c.command))}}));
        if (c.url) {
            ++urls;
            ASSERT_TRUE(eventually([&] { return openedURLs().size() == urls; }));
            EXPECT_EQ(openedURLs().back(), *c.url);
        } else {
            ASSERT_TRUE(eventually([&] { return logged("No action to be done for push command 900."); }));
            EXPECT_EQ(openedURLs().size(), urls);
        }
        EXPECT_TRUE(loggedAt(logs(), c.method, 5, c.line));
        EXPECT_TRUE(loggedAt(logs(), "_createUserNotificationWithTitle", 5, "Will display user notification..."));
        EXPECT_TRUE(eventually([&] { return push()->openNotificationCount() == 0; }));
    }
    EXPECT_TRUE(eventually([] { return kestros::launch::transactionCount() == 0; }));
}

// The acknowledgement is sent on its own: whether it gets through or not, the accepted command's
// action runs, and a transaction is held from the notice until the server's answer.
TEST_F(PushNotificationTest, TheAcknowledgementCarriesTheIssuedTokenAndItsFailuresStopNothing) {
    IdentityServer::Account known;
    known.username = "wendel@brennhalde.example";
    known.password = "quarry-4-lantern";
    known.altDSID = "001877.wendel";
    server->addAccount(known);
    server->signInHeaders(known.username);
    const std::string issued = server->issuedTokens(known.username)->heartbeatToken;
    addTessaryAccount(known.username, known.altDSID, issued, {1});
    addNimbrelAccount(known.username, known.altDSID, true);

    struct Hold {
        std::mutex m;
        std::condition_variable cv;
        bool holding = false;
        bool released = false;
    };
    auto hold = std::make_shared<Hold>();
    server->setScript([hold](const IdentityServer::Request& r) -> std::optional<IdentityServer::Answer> {
        if (r.route != acct::VRLURLBagKeyNotificationAckURL) return std::nullopt;
        std::unique_lock l(hold->m);
        if (hold->holding) hold->cv.wait_for(l, kLimit, [&] { return hold->released; });
        return std::nullopt;
    });
    IdentityServer::Answer dropped;
    dropped.drop = true;

    enum class Ack { Answered, Failed, NoURL };
    struct Case {
        const char* name;
        Ack ack;
        int level;
        const char* line;
    };
    const Case cases[] = {
        {"answered", Ack::Answered, 5, "HTTP status code of server response to notification of user response: 200"},
        {"connection dropped", Ack::Failed, 3, "Failed to notify server about notification response. Error:"},
        {"no URL in the bag", Ack::NoURL, 3, "No URL to notify Tessary of user response!"},
    };
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        server->clearRequests();
        {
            std::lock_guard l(hold->m);
            hold->holding = c.ack == Ack::Answered;
            hold->released = false;
        }
        if (c.ack == Ack::Failed) server->queueAnswer(acct::VRLURLBagKeyNotificationAckURL, dropped);
        if (c.ack == Ack::NoURL) setBagEntry(acct::VRLURLBagKeyNotificationAckURL, std::nullopt);
        const std::string txnid = "T-ack-" + std::to_string(n);
        send(R"({"cmd":200,"txnid":")" + txnid + R"(","adsid":"001877.wendel","qpn":{"alert":{"title":"Devices"}}})");
        auto notice = waitForNotice(++n);
        EXPECT_TRUE(eventually([&] { return push()->openNotificationCount() == 1; }));
        EXPECT_TRUE(eventually([] { return kestros::launch::transactionCount() == 1; })) << "held while the notice waits";

        answer(notice, un::kAlertDefaultResponse);
        ASSERT_TRUE(eventually([&] { return openedURLs().size() == n; })) << "the action runs anyway";
        EXPECT_TRUE(loggedAt(logs(), "_notifyServerAboutUserResponseToPushMessageWithID", 5,
                             "Will notify Tessary about notification response..."));
        if (c.ack == Ack::Answered) {
            // The notice's transaction is over; the acknowledgement's is held until the answer.
            ASSERT_TRUE(eventually([&] { return acks().size() == 1; }));
            EXPECT_TRUE(eventually([] { return kestros::launch::transactionCount() == 1; }));
            std::lock_guard l(hold->m);
            hold->released = true;
            hold->cv.notify_all();
        }
        ASSERT_TRUE(eventually(
            [&] { return loggedAt(logs(), "_notifyServerAboutUserResponseToPushMessageWithID", c.level, c.line); }));
        EXPECT_TRUE(eventually([] { return kestros::launch::transactionCount() == 0; }));
        auto sent = server->requests(acct::VRLURLBagKeyNotificationAckURL);
        if (c.ack == Ack::NoURL) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].method, "POST");
            EXPECT_TRUE(sent[0].header(acct::VRLHeaderDeviceID));
            EXPECT_TRUE(sent[0].header(acct::VRLHeaderClientInfo));
            EXPECT_EQ(sent[0].credentials, IdentityServer::Request::Credentials::Valid);
            EXPECT_EQ(sent[0].credentialsAccount, known.username);
        }
    }
    server->setScript(nullptr);
    EXPECT_FALSE(logged(issued));
}

TEST_F(PushNotificationTest, ADeclinedCommandIsOnlyAcknowledged) {
    // Only sign-in requests and resets without Nimbrel look the place up.
    send(R"({"cmd":200,"txnid":"T-decline","adsid":"001877.brennhalde",
            "qpn":{"alert":{"title":"t","body":"near %loc%","silent":true}},"akdata":{"lat":47.1,"lng":8.2}})");
    auto notice = waitForNotice(1);
    EXPECT_EQ(text(notice, un::kAlertMessageKey), "near %loc%");
    EXPECT_FALSE(logged("Beginning reverse geocode..."));
    EXPECT_FALSE(notice.contents.contains(un::LDUserNotificationSystemSoundIDKey)) << "silent";
    EXPECT_EQ(text(notice, un::kDefaultButtonTitleKey), acct::vrl_localizedString("ALERT_DEFAULT_BUTTON"));
    answer(notice, un::kAlertAlternateResponse);
    ASSERT_TRUE(eventually([&] { return acks().size() == 1; }));
    ASSERT_TRUE(eventually([&] { return logged("User dimissed notification. Nothing further to do."); }));
    EXPECT_TRUE(openedURLs().empty());
}

TEST_F(PushNotificationTest, RejectedMessagesShowNothingAndSendNothing) {
    auto other = addTessaryAccount("otto@vorland.example", "001877.vorland", "hb-2", {1});
    send(R"({"cmd":"200","txnid":"T-a","adsid":"001877.brennhalde","qpn":{"alert":{"title":"t"}}})");
    send(R"({"cmd":200,"txnid":"T-b","adsid":"001877.vorland","qpn":{"alert":{"title":"t"}}})");
    send(R"({"cmd":300,"txnid":"T-c","adsid":"001877.brennhalde","qpn":{"alert":{"title":"t"}}})");
    ASSERT_TRUE(net::sendPushJson("com.example.other", R"({"cmd":200,"txnid":"T-d","adsid":"001877.brennhalde"})").ok());
    ASSERT_TRUE(pumpUntil([&] { return logged("Push message is for an altDSID not signed in to Nimbrel:"); }));
    ASSERT_TRUE(pumpUntil([&] { return logged("Current device is not passcode protected. Ignoring!"); }));
    drain();
    EXPECT_TRUE(logged("Invalid value for key cmd in push message:"));
    EXPECT_TRUE(shownNotices().empty());
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(PushNotificationTest, ASignInRequestShowsWhereItHappensOnTheLockScreen) {
    struct Case {
        const char* name;
        std::string akdata;
        std::string reason;
        std::string alertExtra = "";  // more alert entries
        bool sound = true;
        // What the archived item carries of the device that signs in (class, colour, enclosure).
        std::optional<std::string> deviceClass = std::nullopt, deviceColor = std::nullopt,
                                   deviceEnclosureColor = std::nullopt;
        // The message's own buttons (none: the localized default, no alternate).
        std::optional<std::string> defaultButton = std::nullopt, alternateButton = std::nullopt;
    };
    kestros::location::geocoding::addPlace(place(45.00, 9.00, "Talweid", nullptr), 5000);
    const std::string place =
        acct::vrl_formatLocalized(acct::vrl_localizedString("QUILLON_ID_LOCALE_AND_ADMINISTRATIVE_AREA_FORMAT"),
                                  {"Brennhalde", "Vorland"});
    const Case cases[] = {
        {"locality and area", R"({"lat":47.1,"lng":8.2,"cls":"Tablet","dc":"1","dec":"2"})", "Sign-in near " + place,
         "", true, "Tablet", "1", "2"},
        {"area only", R"({"lat":46.0,"lng":7.0})", "Sign-in near Oberland"},
        {"unresolvable", R"({"lat":-33.9,"lng":151.2})",
         acct::vrl_localizedString("QUILLON_ID_UNABLE_TO_RESOLVE_LOCATION_FOR_REASON")},
        {"silent", R"({"lat":46.0,"lng":7.0,"cls":"Phone"})", "Sign-in near Oberland", R"(,"silent":true)", false,
         "Phone"},
        {"locality only, own buttons", R"({"lat":45.0,"lng":9.0})", "Sign-in near Talweid",
         R"(,"defbtn":"Allow","albtn":"Deny")", true, std::nullopt, std::nullopt, std::nullopt, "Allow", "Deny"},
    };
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        const std::string txnid = "T-100-" + std::to_string(n);
        send(R"({"cmd":100,"txnid":")" + txnid + R"(","adsid":"001877.brennhalde",
                "qpn":{"alert":{"body":"Sign-in near %loc%")" + c.alertExtra + R"(}},"akdata":)" + c.akdata + "}");
        auto notice = waitForNotice(++n);
        EXPECT_FALSE(notice.contents.contains(un::kAlertHeaderKey));
        EXPECT_FALSE(notice.contents.contains(un::kAlertMessageKey));
        EXPECT_EQ(text(notice, un::LDUserNotificationLockScreenAlertHeaderKey),
                  acct::vrl_localizedString("QUILLON_ID_SIGN_IN_HEADER"));
        EXPECT_EQ(text(notice, un::LDUserNotificationLockScreenAlertMessageKey), c.reason);
        EXPECT_EQ(text(notice, un::LDUserNotificationExtensionIdentifierKey), acct::VRLExtensionItemLocationSignInAlertKey);
        EXPECT_TRUE(notice.contents.getData(un::LDUserNotificationExtensionItemsKey));
        EXPECT_EQ(text(notice, un::kDefaultButtonTitleKey),
                  c.defaultButton.value_or(acct::vrl_localizedString("LOGIN_CODE_ALERT_OK_BUTTON")));
        EXPECT_EQ(notice.contents.getString(un::kAlternateButtonTitleKey), c.alternateButton);
        if (c.sound) EXPECT_EQ(notice.contents.getInt(un::LDUserNotificationSystemSoundIDKey), 1015);
        else EXPECT_FALSE(notice.contents.contains(un::LDUserNotificationSystemSoundIDKey));
        EXPECT_TRUE(eventually([&] { return push()->loginCodeNotificationID() == txnid; }));
        EXPECT_TRUE(loggedAt(logs(), "_locationNameWithLatitude", 7, "Beginning reverse geocode..."));

        // The sign-in alert's extension reads the request's context from the archived item.
        auto archive = notice.contents.getData(un::LDUserNotificationExtensionItemsKey);
        ASSERT_TRUE(archive);
        auto items = acct::vrl_unarchivedExtensionItems(*archive);
        ASSERT_TRUE(items.ok()) << items.error().description();
        ASSERT_EQ(items->size(), 1u);
        const Value info = (*items)[0]->userInfo();
        const Value akdata = kestros::plist::decodeJson(c.akdata).value();
        EXPECT_EQ(info.getString("username"), "lena@brennhalde.example");
        EXPECT_EQ(info.getDouble("latitude"), akdata.getDouble("lat"));
        EXPECT_EQ(info.getDouble("longitude"), akdata.getDouble("lng"));
        EXPECT_EQ(info.getString("message"), acct::vrl_localizedString("QUILLON_ID_SIGN_IN_HEADER"));
        EXPECT_EQ(info.getString("reason"), c.reason);
        EXPECT_EQ(info.getString("deviceClass"), c.deviceClass);
        EXPECT_EQ(info.getString("deviceColor"), c.deviceColor);
        EXPECT_EQ(info.getString("deviceEnclosureColor"), c.deviceEnclosureColor);
    }
}

TEST_F(PushNotificationTest, ANewerSignInRequestTakesTheOlderDownWithoutAnAcknowledgement) {
    send(R"({"cmd":100,"txnid":"T-old","adsid":"001877.brennhalde","qpn":{"alert":{"title":"First"}}})");
    auto first = waitForNotice(1);
    send(R"({"cmd":100,"txnid":"T-new","adsid":"001877.brennhalde","qpn":{"alert":{"title":"Second"}}})");
    auto second = waitForNotice(2);
    ASSERT_TRUE(eventually([&] { return wasCancelled(first.identifier); }));
    ASSERT_TRUE(eventually([&] { return logged("Notification torn down by server!"); }));
    EXPECT_TRUE(eventually([&] { return push()->loginCodeNotificationID() == "T-new"; }));
    EXPECT_TRUE(eventually([&] { return push()->openNotificationCount() == 1; }));
    EXPECT_TRUE(acks().empty());
    EXPECT_EQ(text(second, un::LDUserNotificationLockScreenAlertHeaderKey), "Second");
}

TEST_F(PushNotificationTest, AnOlderSignInRequestWhosePlaceComesLastTakesItselfDown) {
    kestros::location::geocoding::setAnswersHeld(true);
    send(R"({"cmd":100,"txnid":"T-old","adsid":"001877.brennhalde",
            "qpn":{"alert":{"title":"First","body":"near %loc%"}},"akdata":{"lat":47.1,"lng":8.2}})");
    ASSERT_TRUE(pumpUntil([] { return kestros::location::geocoding::heldLookupCount() == 1; }));
    send(R"({"cmd":100,"txnid":"T-new","adsid":"001877.brennhalde",
            "qpn":{"alert":{"title":"Second","body":"near %loc%"}},"akdata":{"lat":46.0,"lng":7.0}})");
    ASSERT_TRUE(pumpUntil([] { return kestros::location::geocoding::heldLookupCount() == 2; }));

    // The newer request's place comes first, the older one's last.
    ASSERT_TRUE(kestros::location::geocoding::releaseHeldLookup(1));
    auto second = waitForNotice(1);
    EXPECT_EQ(text(second, un::LDUserNotificationLockScreenAlertHeaderKey), "Second");
    EXPECT_TRUE(eventually([&] { return push()->loginCodeNotificationID() == "T-new"; }));
    ASSERT_TRUE(kestros::location::geocoding::releaseHeldLookup(0));
    auto first = waitForNotice(2);
    EXPECT_EQ(text(first, un::LDUserNotificationLockScreenAlertHeaderKey), "First");

    ASSERT_TRUE(eventually([&] { return wasCancelled(first.identifier); }));
    ASSERT_TRUE(eventually([&] { return logged("Notification torn down by server!"); }));
    EXPECT_TRUE(eventually([&] { return push()->openNotificationCount() == 1; }));
    EXPECT_FALSE(wasCancelled(second.identifier));
    EXPECT_EQ(push()->loginCodeNotificationID(), "T-new");
    EXPECT_TRUE(acks().empty());
}

TEST_F(PushNotificationTest, Command400RemovesTheEarlierNotificationAndAnUnknownOneNothing) {
    send(R"({"cmd":200,"txnid":"T-shown","adsid":"001877.brennhalde","qpn":{"alert":{"title":"t"}}})");
    auto shown = waitForNotice(1);
    // The shell shows it as it is made; the daemon files it just after, and only then can the
    // server take it down.
    ASSERT_TRUE(eventually([&] { return push()->openNotificationCount() == 1; }));
    // Without "prevtxnid" nothing is taken down; messages are handled in turn on the main queue.
    send(R"({"cmd":400,"txnid":"T-w","adsid":"001877.brennhalde"})");
    send(R"({"cmd":400,"txnid":"T-x","prevtxnid":"T-unknown","adsid":"001877.brennhalde"})");
    ASSERT_TRUE(pumpUntil(
        [&] { return loggedAt(logs(), "_tearDownNotificationWithID", 3, "Will tear down notification with ID: T-unknown"); }));
    EXPECT_EQ(logs().count("Will tear down notification with ID:"), 1u);
    EXPECT_FALSE(wasCancelled(shown.identifier));
    send(R"({"cmd":400,"txnid":"T-y","prevtxnid":"T-shown","adsid":"001877.brennhalde"})");
    ASSERT_TRUE(pumpUntil([&] { return wasCancelled(shown.identifier); }));
    ASSERT_TRUE(eventually([&] { return logged("Notification torn down by server!"); }));
    EXPECT_TRUE(eventually([&] { return push()->openNotificationCount() == 0; }));
    EXPECT_TRUE(acks().empty());
    EXPECT_EQ(shownNotices().size(), 1u);
}

TEST_F(PushNotificationTest, APasswordResetWithoutNimbrelShowsThePlaceInItsBody) {
    ASSERT_TRUE(kestros::security::keybag::setPasscode("2580").ok());
    addTessaryAccount("otto@vorland.example", "001877.vorland", "hb-2", {1});
    send(R"({"cmd":310,"txnid":"T-310","adsid":"001877.vorland","qpn":{"alert":{"title":"Reset","body":"Asked near %loc%."}},
            "akdata":{"lat":46.0,"lng":7.0}})");
    auto notice = waitForNotice(1);
    EXPECT_EQ(text(notice, un::kAlertMessageKey), "Asked near Oberland.");
    answer(notice, un::kAlertDefaultResponse);
    ASSERT_TRUE(eventually([&] { return !openedURLs().empty(); }));
    EXPECT_EQ(openedURLs()[0], "prefs:root=Keepon&qaaction=resetPassword") << "no Nimbrel account";

    // Unresolvable: the placeholder stays.
    send(R"({"cmd":310,"txnid":"T-311","adsid":"001877.vorland","qpn":{"alert":{"body":"Asked near %loc%."}},
            "akdata":{"lat":-33.9,"lng":151.2}})");
    EXPECT_EQ(text(waitForNotice(2), un::kAlertMessageKey), "Asked near %loc%.");
}

TEST_F(PushNotificationTest, APasswordResetForASecondaryNimbrelAccountOpensItsSettings) {
    ASSERT_TRUE(kestros::security::keybag::setPasscode("2580").ok());
    auto other = addTessaryAccount("otto@vorland.example", "001877.vorland", "hb-2", {1});
    auto secondary = addNimbrelAccount("otto@vorland.example", "001877.vorland", false);
    send(R"({"cmd":300,"txnid":"T-300","adsid":"001877.vorland","qpn":{"alert":{"title":"Reset"}}})");
    answer(waitForNotice(1), un::kAlertDefaultResponse);
    ASSERT_TRUE(eventually([&] { return !openedURLs().empty(); }));
    EXPECT_EQ(openedURLs()[0], "prefs:root=ACCOUNT_SETTINGS&path=" + secondary->identifier() + "&qaaction=resetPassword");
    EXPECT_TRUE(loggedAt(logs(), "_startPasswordResetFlowForAccount", 5,
                         "Will take user to password-reset flow in Settings for " + other->description() + "..."));
}

TEST_F(PushNotificationTest, APasswordChangeForASecondaryNimbrelAccountOpensItsSettings) {
    auto other = addTessaryAccount("otto@vorland.example", "001877.vorland", "hb-2", {1}, "prk-2");
    auto secondary = addNimbrelAccount("otto@vorland.example", "001877.vorland", false);
    send(R"({"cmd":100,"txnid":"T-100","adsid":"001877.vorland","qpn":{"alert":{"title":"Sign-in"}}})");
    answer(waitForNotice(1), un::kAlertAlternateResponse);
    answer(waitForNotice(2), un::kAlertDefaultResponse);
    ASSERT_TRUE(eventually([&] { return !openedURLs().empty(); }));
    const std::string url = "prefs:root=ACCOUNT_SETTINGS&path=" + secondary->identifier() + "&qaaction=changePassword";
    EXPECT_EQ(openedURLs()[0], url);
    EXPECT_TRUE(loggedAt(logs(), "_startChangePasswordFlowForAccount", 5,
                         "Will take user to change password flow in Settings..."));
    EXPECT_TRUE(loggedAt(logs(), "_startChangePasswordFlowForAccount", 5,
                         "Using the following URL for change password redirect: " + url));
}

TEST_F(PushNotificationTest, ADeclinedSignInRequestOffersAPasswordChangeOnlyWithAResetToken) {
    send(R"({"cmd":100,"txnid":"T-1","adsid":"001877.brennhalde","qpn":{"alert":{"title":"Sign-in"}}})");
    answer(waitForNotice(1), un::kAlertAlternateResponse);
    auto offer = waitForNotice(2);
    EXPECT_EQ(text(offer, un::kAlertHeaderKey), acct::vrl_localizedString("CHANGE_PASSWORD_ALERT_TITLE"));
    EXPECT_EQ(text(offer, un::kDefaultButtonTitleKey), acct::vrl_localizedString("CHANGE_PASSWORD_ALERT_DEF_BTN"));
    EXPECT_EQ(text(offer, un::kAlternateButtonTitleKey), acct::vrl_localizedString("CHANGE_PASSWORD_ALERT_ALT_BTN"));
    EXPECT_FALSE(offer.contents.contains(un::LDUserNotificationSystemSoundIDKey));
    EXPECT_EQ(push()->openNotificationCount(), 0u) << "the offer is not a push notification";
    answer(offer, un::kAlertDefaultResponse);
    ASSERT_TRUE(eventually([&] { return !openedURLs().empty(); }));
    EXPECT_EQ(openedURLs()[0], "prefs:root=Keepon&qaaction=changePassword");
    EXPECT_TRUE(eventually([&] { return acks().size() == 1; }));
    EXPECT_TRUE(loggedAt(logs(), "_promptForChangePasswordForAccount", 5,
                         "Prompting user if if they want to change their password"));
    EXPECT_TRUE(loggedAt(logs(), "_startChangePasswordFlowForAccount", 5,
                         "Using the following URL for change password redirect: prefs:root=Keepon&qaaction=changePassword"));

    // A declined offer changes nothing; its waiter's transaction is over once it has been handled.
    EXPECT_TRUE(eventually([] { return kestros::launch::transactionCount() == 0; }));
    send(R"({"cmd":100,"txnid":"T-1b","adsid":"001877.brennhalde","qpn":{"alert":{"title":"Sign-in"}}})");
    answer(waitForNotice(3), un::kAlertAlternateResponse);
    answer(waitForNotice(4), un::kAlertAlternateResponse);
    EXPECT_TRUE(eventually([&] { return acks().size() == 2; }));
    EXPECT_TRUE(eventually([] { return kestros::launch::transactionCount() == 0; }));
    EXPECT_EQ(openedURLs().size(), 1u);

    // Without a password-reset token nothing more is shown.
    addTessaryAccount("otto@vorland.example", "001877.vorland", "hb-2", {1});
    addNimbrelAccount("otto@vorland.example", "001877.vorland", true);
    send(R"({"cmd":100,"txnid":"T-2","adsid":"001877.vorland","qpn":{"alert":{"title":"Sign-in"}}})");
    answer(waitForNotice(5), un::kAlertAlternateResponse);
    ASSERT_TRUE(eventually([&] {
        return loggedAt(logs(), "_promptForChangePasswordForAccount", 7, "Suppressing password change prompt due to missing PRK");
    }));
    EXPECT_EQ(shownNotices().size(), 5u);
    EXPECT_FALSE(logged("prk-secret"));
}

TEST_F(PushNotificationTest, ANotificationTheShellRefusesCountsAsDeclined) {
    notices->stop();
    notices = un::testing::TestService::start(un::kResultFailure);
    const struct {
        uint64_t command;
        const char* method;  // what follows the acknowledgement
        int level;
        const char* line;
    } cases[] = {
        {200, "handleAnswer", 5, "User dimissed notification. Nothing further to do."},
        // A declined sign-in request: the offer to change the password follows.
        {100, "_promptForChangePasswordForAccount", 5, "Prompting user if if they want to change their password"},
    };
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string txnid = "T-refused-" + std::to_string(c.command);
        send(R"({"cmd":)" + std::to_string(c.command) + R"(,"txnid":")" + txnid +
             R"(","adsid":"001877.brennhalde","qpn":{"alert":{"title":"t"}}})");
        ASSERT_TRUE(pumpUntil([&] { return acks().size() == n + 1; }));
        ++n;
        EXPECT_EQ(acks().back()["Request"].getString("txnid"), txnid);
        EXPECT_TRUE(eventually([&] { return loggedAt(logs(), c.method, c.level, c.line); }));
        EXPECT_TRUE(loggedAt(logs(), "_showNotificationWithID", 3, "Could not create the notification for push message " + txnid));
    }
    EXPECT_TRUE(eventually([] { return kestros::launch::transactionCount() == 0; }));
    EXPECT_TRUE(openedURLs().empty());
    EXPECT_EQ(push()->openNotificationCount(), 0u);
}

TEST_F(PushNotificationTest, AnAcceptedSignInRequestShowsAFreshLoginCodeUntilDismissed) {
    VRLQuillonIDCodeGenerator::setSource([] { return VRLLoginCodeAnswer{482913u, 0}; });
    send(R"({"cmd":100,"txnid":"T-code","adsid":"001877.brennhalde",
            "qpn":{"alert":{"title":"Sign-in","stitle":"Your code","sbdy":"Type it on the other device."}}})");
    answer(waitForNotice(1), un::kAlertDefaultResponse);
    auto code = waitForNotice(2);
    EXPECT_EQ(text(code, un::kAlertHeaderKey), "Your code");
    EXPECT_NE(code.contents.description().find(acct::vrl_loginCodeDisplayText(482913u)), std::string::npos);
    EXPECT_NE(text(code, un::kAlertMessageKey).find("Type it on the other device."), std::string::npos);
    ASSERT_TRUE(eventually([&] { return logged("Successfully generated login code!"); }));
    EXPECT_TRUE(loggedAt(logs(), "_generateLoginCodeForAccount", 5,
                         "Trying to generate login code now for lena@brennhalde.example..."));
    EXPECT_TRUE(loggedAt(logs(), "_generateLoginCodeForAccount", 5, "Successfully generated login code!"));
    EXPECT_TRUE(eventually([&] { return acks().size() == 1; }));
    EXPECT_FALSE(logged("482913"));
    EXPECT_FALSE(logged(acct::vrl_loginCodeDisplayText(482913u)));
    answer(code, un::kAlertDefaultResponse);

    // Without a title and text of its own the code comes with the default ones.
    send(R"({"cmd":100,"txnid":"T-plain","adsid":"001877.brennhalde","qpn":{"alert":{"title":"Sign-in"}}})");
    answer(waitForNotice(3), un::kAlertDefaultResponse);
    auto plain = waitForNotice(4);
    EXPECT_EQ(text(plain, un::kAlertHeaderKey), acct::vrl_localizedString("LOGIN_CODE_ALERT_TITLE_DEFAULT"));
    EXPECT_NE(text(plain, un::kAlertMessageKey).find(acct::vrl_localizedString("LOGIN_CODE_ALERT_MESSAGE_DEFAULT")),
              std::string::npos);
    EXPECT_NE(text(plain, un::kAlertMessageKey).find(acct::vrl_loginCodeDisplayText(482913u)), std::string::npos);
    answer(plain, un::kAlertDefaultResponse);

    // A failed generation shows the failure instead of a code.
    VRLQuillonIDCodeGenerator::setSource([] { return VRLLoginCodeAnswer{std::nullopt, -5}; });
    send(R"({"cmd":100,"txnid":"T-fail","adsid":"001877.brennhalde","qpn":{"alert":{"title":"Sign-in"}}})");
    answer(waitForNotice(5), un::kAlertDefaultResponse);
    auto failed = waitForNotice(6);
    EXPECT_EQ(text(failed, un::kAlertHeaderKey), acct::vrl_localizedString("LOGIN_CODE_ALERT_TITLE_FAILED"));
    EXPECT_EQ(text(failed, un::kAlertMessageKey),
              kestros::Error(VRLQuillonIDCodeGenerator::kLoginCodeErrorDomain, -5).localizedDescription());
    EXPECT_FALSE(failed.contents.contains(un::kAlternateButtonTitleKey));
    EXPECT_EQ(text(failed, un::kDefaultButtonTitleKey), acct::vrl_localizedString("LOGIN_CODE_ALERT_OK_BUTTON"));
    EXPECT_FALSE(failed.contents.contains(un::LDUserNotificationSystemSoundIDKey));
    EXPECT_TRUE(loggedAt(logs(), "_generateLoginCodeForAccount", 3, "Failed to generate login code. Error:"));
    VRLQuillonIDCodeGenerator::setSource(nullptr);
}

// Only the two low bits of the shell's response flags carry the answer.
TEST(PushNotificationAnswer, TheTwoLowBitsOfTheResponseDecide) {
    using A = VRLPushNotificationAnswer;
    const struct {
        uint32_t flags;
        A answer;
    } cases[] = {
        {0, A::Accepted},        {1, A::Declined},         {2, A::Declined},         {3, A::Removed},
        {0x10, A::Accepted},     {0x11, A::Declined},      {0x22, A::Declined},      {0x13, A::Removed},
        {0x100, A::Accepted},    {0xFFFFFFFC, A::Accepted}, {0xFFFFFFFD, A::Declined}, {0xFFFFFFFF, A::Removed},
    };
    for (const auto& c : cases) EXPECT_EQ(VRLPushNotificationAnswerFromResponse(c.flags), c.answer) << c.flags;
}

}  // namespace
}  // namespace keyvard::testing
