// The framework's values: errors of the domain, the context and the other archived objects as
// they cross the object interface, the device description, the load delegate's signals and
// headers, and the strings table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "kestros/account/AuthenticationInterfaces.h"
#include "kestros/account/VRLAccountStore.h"
#include "kestros/account/VRLAuthenticationResults.h"
#include "kestros/account/VRLDevice.h"
#include "kestros/account/VRLErrors.h"
#include "kestros/account/VRLLocalizedStrings.h"
#include "kestros/account/VRLLoginCodeSource.h"
#include "kestros/account/VRLQuillonIDAuthenticationContext.h"
#include "kestros/account/VRLQuillonIDServerResourceLoadDelegate.h"
#include "kestros/account/VRLURLBag.h"
#include "kestros/base/UUID.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"
#include "kestros/log/Sink.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/Interface.h"
#include "kestros/root/Root.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/usernotif/Testing.h"

namespace kestros::account {
namespace {

class VRLFrameworkTest : public testing::DeviceTest {};

// Keeps every log line with its priority.
class LinesSink final : public log::Sink {
public:
    void write(const log::Record& record) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(record.priority, std::string(record.message));
    }
    std::vector<std::pair<int, std::string>> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<int, std::string>> lines_;
};

TEST_F(VRLFrameworkTest, ErrorsCarryTheirCodeDescriptionAndUnderlyingError) {
    const auto plain = vrl_errorWithCode(VRLErrorWrongPassword);
    EXPECT_TRUE(plain.is(VRLQuillonIDAuthenticationErrorDomain, -7006));
    EXPECT_FALSE(vrl_hasLocalizedDescription(plain));
    EXPECT_FALSE(plain.underlying());

    const Error library("com.quillon.authsupport", 6, "network down");
    const auto full = vrl_errorWithCode(VRLErrorServerRefused, "Account locked.", library);
    EXPECT_EQ(full.code(), -7018);
    EXPECT_TRUE(vrl_hasLocalizedDescription(full));
    EXPECT_EQ(full.localizedDescription(), "Account locked.");
    ASSERT_TRUE(full.underlying());
    EXPECT_EQ(full.underlying()->code(), 6);
    EXPECT_TRUE(vrl_isError(std::optional<Error>(full), VRLErrorServerRefused));
    EXPECT_FALSE(vrl_isError(std::optional<Error>(), VRLErrorServerRefused));
    EXPECT_TRUE(vrl_isURLLoadingError(Error(VRLURLErrorDomain, 1, "refused")));

    // Over the object interface: the chain arrives, cut after three levels.
    Error deep = Error("d", 4, "four");
    for (int i = 3; i >= 1; --i) deep = Error("d", i, "level").setUnderlying(deep);
    auto top = vrl_errorWithCode(VRLErrorCredentialsNeededWithoutUI, std::nullopt, deep);
    auto bytes = plist::archivedData(std::static_pointer_cast<const plist::Archivable>(VRLArchivedError::wrap(top)));
    ASSERT_TRUE(bytes);
    vrl_registerArchivableClasses();
    auto back = plist::unarchive<VRLArchivedError>(*bytes, {VRLArchivedError::kClassName});
    ASSERT_TRUE(back && *back);
    const Error& got = (*back)->error();
    EXPECT_EQ(got.code(), -7013);
    ASSERT_TRUE(got.underlying() && got.underlying()->underlying() && got.underlying()->underlying()->underlying());
    EXPECT_EQ(got.underlying()->underlying()->underlying()->code(), 3);
    EXPECT_FALSE(got.underlying()->underlying()->underlying()->underlying());
}

std::shared_ptr<VRLQuillonIDAuthenticationContext> fullContext() {
    auto c = VRLQuillonIDAuthenticationContext::create();
    c->setUsername("ida@example.test");
    c->setIsUsernameEditable(false);
    c->setAltDSID("alt-001");
    c->_setPassword("pa55-word");
    c->_setShortLivedToken("slt-xyz");
    c->_setCapabilityForUIDisplay(VRLQuillonIDAuthenticationUICapabilityFull);
    c->setShouldForceInteractiveAuth(true);
    c->setShouldPreventInteractiveAuth(true);
    c->setMaximumLoginAttempts(3);
    c->setMessage("Sign in to Brindle Notes");
    c->setReason("A new device near Oakhollow");
    c->setServiceType(VRLQuillonIDServiceTypeMessaging);
    c->setServiceIdentifiers(std::vector<std::string>{"com.quillon.kwt.a", "com.quillon.kwt.b"});
    c->setShouldUpdatePersistentServiceTokens(true);
    c->setNeedsCredentialRecovery(true);
    c->setNeedsNewQuillonID(true);
    c->setNeedsPasswordChange(true);
    c->setIsTriggeredByNotification(true);
    c->setIsEphemeral(true);
    c->setShouldPromptForPasswordOnly(true);
    c->setShouldRequestShortLivedToken(true);
    c->setShouldOfferSecurityUpgrade(true);
    c->setShouldRequestConfigurationInfo(true);
    auto proxied = VRLDevice::create();
    proxied->setUniqueDeviceIdentifier("0011aa");
    proxied->setColor("3");
    proxied->setEnclosureColor("5");
    proxied->setLocale("en_GB");
    proxied->setServerFriendlyDescription("<Pad9,1> <Kestros;3.2;14V753>");
    c->setProxiedDevice(proxied);
    auto companion = VRLDevice::create();
    companion->setUniqueDeviceIdentifier("ffee00");
    c->setCompanionDevice(companion);
    c->_setProxiedDeviceSignInData(plist::Value::dictionary({{"player", "p-1"}}));
    c->_setIsProxyingForApp(true);
    c->_setProxiedAppBundleID("com.example.brindlenotes");
    c->_setProxiedAppName("Brindle Notes");
    c->setLatitude(51.25);
    c->setLongitude(-1.5);
    c->setDeviceClass("Pad");
    c->setDeviceColor("1");
    c->setDeviceEnclosureColor("2");
    return c;
}

void expectSame(const VRLQuillonIDAuthenticationContext& a, const VRLQuillonIDAuthenticationContext& b) {
    EXPECT_EQ(a.identifier(), b.identifier());
    EXPECT_EQ(a.username(), b.username());
    EXPECT_EQ(a.isUsernameEditable(), b.isUsernameEditable());
    EXPECT_EQ(a.altDSID(), b.altDSID());
    EXPECT_EQ(a._password(), b._password());
    EXPECT_EQ(a._shortLivedToken(), b._shortLivedToken());
    EXPECT_EQ(a._capabilityForUIDisplay(), b._capabilityForUIDisplay());
    EXPECT_EQ(a.shouldForceInteractiveAuth(), b.shouldForceInteractiveAuth());
    EXPECT_EQ(a.shouldPreventInteractiveAuth(), b.shouldPreventInteractiveAuth());
    EXPECT_EQ(a.maximumLoginAttempts(), b.maximumLoginAttempts());
    EXPECT_EQ(a.message(), b.message());
    EXPECT_EQ(a.reason(), b.reason());
    EXPECT_EQ(a.serviceType(), b.serviceType());
    EXPECT_EQ(a.serviceIdentifiers(), b.serviceIdentifiers());
    EXPECT_EQ(a.shouldUpdatePersistentServiceTokens(), b.shouldUpdatePersistentServiceTokens());
    EXPECT_EQ(a.needsCredentialRecovery(), b.needsCredentialRecovery());
    EXPECT_EQ(a.needsNewQuillonID(), b.needsNewQuillonID());
    EXPECT_EQ(a.needsPasswordChange(), b.needsPasswordChange());
    EXPECT_EQ(a.isTriggeredByNotification(), b.isTriggeredByNotification());
    EXPECT_EQ(a.isEphemeral(), b.isEphemeral());
    EXPECT_EQ(a.shouldPromptForPasswordOnly(), b.shouldPromptForPasswordOnly());
    EXPECT_EQ(a.shouldRequestShortLivedToken(), b.shouldRequestShortLivedToken());
    EXPECT_EQ(a.shouldOfferSecurityUpgrade(), b.shouldOfferSecurityUpgrade());
    EXPECT_EQ(a.shouldRequestConfigurationInfo(), b.shouldRequestConfigurationInfo());
    ASSERT_EQ(!a.proxiedDevice(), !b.proxiedDevice());
    if (a.proxiedDevice()) {
        EXPECT_EQ(a.proxiedDevice()->uniqueDeviceIdentifier(), b.proxiedDevice()->uniqueDeviceIdentifier());
        EXPECT_EQ(a.proxiedDevice()->color(), b.proxiedDevice()->color());
        EXPECT_EQ(a.proxiedDevice()->enclosureColor(), b.proxiedDevice()->enclosureColor());
        EXPECT_EQ(a.proxiedDevice()->locale(), b.proxiedDevice()->locale());
        EXPECT_EQ(a.proxiedDevice()->serverFriendlyDescription(), b.proxiedDevice()->serverFriendlyDescription());
    }
    ASSERT_EQ(!a.companionDevice(), !b.companionDevice());
    EXPECT_EQ(a.isProxySignIn(), b.isProxySignIn());
    EXPECT_EQ(a._isProxyingForApp(), b._isProxyingForApp());
    EXPECT_EQ(a._proxiedAppBundleID(), b._proxiedAppBundleID());
    EXPECT_EQ(a._proxiedAppName(), b._proxiedAppName());
    EXPECT_EQ(a.latitude(), b.latitude());
    EXPECT_EQ(a.longitude(), b.longitude());
    EXPECT_EQ(a.deviceClass(), b.deviceClass());
    EXPECT_EQ(a.deviceColor(), b.deviceColor());
    EXPECT_EQ(a.deviceEnclosureColor(), b.deviceEnclosureColor());
}

TEST_F(VRLFrameworkTest, AContextCrossesTheObjectInterfaceWhole) {
    using Codec = qpc::detail::Codec<std::shared_ptr<VRLQuillonIDAuthenticationContext>>;
    for (const auto& original : {fullContext(), VRLQuillonIDAuthenticationContext::create()}) {
        auto wire = Codec::encode(original);
        auto back = Codec::decode(wire, VRLQuillonIDAuthenticationContext::allowedClasses());
        ASSERT_TRUE(back && *back);
        expectSame(*original, **back);
    }
    // A fresh context names itself with an upper-case UUID and allows no UI.
    auto fresh = VRLQuillonIDAuthenticationContext::create();
    EXPECT_TRUE(UUID::parse(fresh->identifier()));
    EXPECT_EQ(fresh->identifier(), [&] {
        auto s = fresh->identifier();
        for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return s;
    }());
    EXPECT_EQ(fresh->_capabilityForUIDisplay(), VRLQuillonIDAuthenticationUICapabilityUnknown);
    // The device class is needed to decode: without it the context is refused.
    auto bytes = fullContext()->archived();
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(plist::unarchive<VRLQuillonIDAuthenticationContext>(*bytes, {VRLQuillonIDAuthenticationContext::kClassName}));
}

TEST_F(VRLFrameworkTest, ASurrogateContextTakesTheRequestsValuesButKeepsItsIdentity) {
    auto surrogate = VRLQuillonIDAuthenticationContext::create();
    surrogate->_setCapabilityForUIDisplay(VRLQuillonIDAuthenticationUICapabilitySurrogate);
    const auto id = surrogate->identifier();
    auto request = fullContext();
    surrogate->_updateWithValuesFromContext(*request);
    EXPECT_EQ(surrogate->identifier(), id);
    EXPECT_EQ(surrogate->_capabilityForUIDisplay(), VRLQuillonIDAuthenticationUICapabilitySurrogate);
    EXPECT_EQ(surrogate->username(), "ida@example.test");
    EXPECT_EQ(surrogate->serviceType(), VRLQuillonIDServiceTypeMessaging);
    EXPECT_TRUE(surrogate->needsCredentialRecovery());
}

TEST_F(VRLFrameworkTest, DescriptionsNeverShowSecrets) {
    const auto text = fullContext()->description();
    EXPECT_NE(text.find("ida@example.test"), std::string::npos);
    EXPECT_EQ(text.find("pa55-word"), std::string::npos);
    EXPECT_EQ(text.find("slt-xyz"), std::string::npos);
    auto delegate = VRLQuillonIDServerResourceLoadDelegate::initWithAltDSID("alt-001", "it-secret");
    delegate->setContinuationToken("ck-secret");
    EXPECT_EQ(delegate->description().find("secret"), std::string::npos);
}

TEST_F(VRLFrameworkTest, TheCurrentDeviceAnswersFromTheDevicesFacts) {
    device::setAnswerForTests("UniqueDeviceID", plist::Value("5a5a00112233"));
    device::setAnswerForTests("DeviceColor", plist::Value("2"));
    device::setAnswerForTests("DeviceEnclosureColor", plist::Value("7"));
    device::setAnswerForTests("SerialNumber", plist::Value("QX12AB34CD56"));
    device::setAnswerForTests("InternationalMobileEquipmentIdentity", plist::Value("351234567890123"));
    device::setAnswerForTests("UserAssignedDeviceName", plist::Value("Wren's Wrist"));
    device::setAnswerForTests("LocaleIdentifier", plist::Value("en_GB"));
    auto d = VRLDevice::currentDevice();
    EXPECT_EQ(d->uniqueDeviceIdentifier(), "5a5a00112233");
    EXPECT_EQ(d->color(), "2");
    EXPECT_EQ(d->enclosureColor(), "7");
    EXPECT_EQ(d->serialNumber(), "QX12AB34CD56");
    EXPECT_EQ(d->IMEI(), "351234567890123");
    EXPECT_FALSE(d->MEID());
    EXPECT_FALSE(d->ICCID());
    EXPECT_FALSE(d->phoneNumber());
    EXPECT_EQ(d->name(), "Wren's Wrist");
    EXPECT_EQ(d->locale(), "en_GB");
    EXPECT_FALSE(d->isMultiUserMode());
    EXPECT_NE(d->serverFriendlyDescription().find("Watch2,4"), std::string::npos);

    EXPECT_FALSE(d->isProtectedWithPasscode());
    ASSERT_TRUE(security::keybag::setPasscode("246810"));
    EXPECT_TRUE(d->isProtectedWithPasscode());

    // One mark for the whole process.
    d->setHasBeenUnlockedSinceLastCheckIn(true);
    EXPECT_TRUE(VRLDevice::currentDevice()->hasBeenUnlockedSinceLastCheckIn());
    d->setUniqueDeviceIdentifier("ignored");
    EXPECT_EQ(d->uniqueDeviceIdentifier(), "5a5a00112233");

    EXPECT_EQ(vrl_serverFriendlyDateString(1798675200.0), "2026-12-31T00:00:00Z");
}

TEST_F(VRLFrameworkTest, TheLoadDelegateClassifiesFinalAnswersAndDecoratesRequests) {
    struct Case {
        std::optional<std::string> header;
        int64_t signal;
    };
    for (const Case& c : {Case{std::nullopt, VRLServerUISignalUnknown}, Case{"skip", VRLServerUISignalSkipped},
                         Case{"Cancel", VRLServerUISignalCancelled}, Case{"done", VRLServerUISignalDone},
                         Case{"later", VRLServerUISignalUnknown}}) {
        VRLHeaderFields fields;
        if (c.header) fields.emplace_back("x-quillon-i-action-signal", *c.header);
        EXPECT_EQ(VRLQuillonIDServerResourceLoadDelegate::signalFromServerResponse(VRLHTTPURLResponse("https://localhost/p", 200, fields)),
                  c.signal)
            << c.header.value_or("(none)");
    }

    auto delegate = VRLQuillonIDServerResourceLoadDelegate::initWithAltDSID("alt-001", "identity");
    delegate->setContinuationToken("ck");
    delegate->setPasswordResetToken("");
    delegate->setShouldSendPRKRequestHeader(true);
    delegate->setServiceType(4);
    using Codec = qpc::detail::Codec<std::shared_ptr<VRLQuillonIDServerResourceLoadDelegate>>;
    auto back = Codec::decode(Codec::encode(delegate), VRLQuillonIDServerResourceLoadDelegate::allowedClasses());
    ASSERT_TRUE(back && *back);
    ASSERT_TRUE(VRLURLBag::writeBag(plist::Value::dictionary({{VRLURLBagKeyBasicAuthURL, "https://localhost:8443/auth"}})));
    VRLURLRequest page("https://localhost/page");
    EXPECT_TRUE((*back)->decorateRequest(page));
    EXPECT_EQ(page.valueForHTTPHeaderField(VRLHeaderLoadAltDSID), "alt-001");
    EXPECT_EQ(page.valueForHTTPHeaderField(VRLHeaderLoadContinuationToken), "ck");
    EXPECT_FALSE(page.valueForHTTPHeaderField(VRLHeaderLoadPasswordResetToken)) << "an empty token is not sent";
    EXPECT_EQ(page.valueForHTTPHeaderField(VRLHeaderPRKRequest), "true");
    EXPECT_FALSE(page.valueForHTTPHeaderField(VRLHeaderEphemeralAuth));
    EXPECT_EQ(page.valueForHTTPHeaderField(VRLHeaderLoadServiceType), "4");
    EXPECT_TRUE(page.valueForHTTPHeaderField(VRLHeaderAuthorization));
}

TEST_F(VRLFrameworkTest, TheLoadDelegateDecoratesOnlyHttpsRequestsToTheIdentityServersHosts) {
    ASSERT_TRUE(VRLURLBag::writeBag(plist::Value::dictionary({
        {VRLURLBagKeyBasicAuthURL, "https://idms.example.test:8443/auth/basic"},
        {VRLURLBagKeyCreateQuillonIDURL, "https://Pages.Example.test/create"},
        {VRLURLBagKeyChangePasswordURL, "http://plain.example.test/change"},
        {VRLURLBagKeyQPNEnvironment, "development"},
    })));
    auto delegate = VRLQuillonIDServerResourceLoadDelegate::initWithAltDSID("alt-001", "identity-secret");
    delegate->setContinuationToken("ck-secret");
    delegate->setPasswordResetToken("prk-secret");
    struct Case {
        const char* url;
        bool decorated;
    };
    const Case cases[] = {
        {"https://idms.example.test:8443/page", true},
        {"https://IDMS.example.test/other?x=1", true},             // same host, any port and path
        {"https://pages.example.test/create/step2", true},
        {"http://idms.example.test:8443/page", false},             // not TLS
        {"https://plain.example.test/change", true},               // named over http, asked over https
        {"https://elsewhere.example.test/page", false},
        {"https://idms.example.test.elsewhere.test/page", false},  // the bag's host as a prefix
        {"https://idms.example.test@elsewhere.test/page", false},  // the bag's host as user info
        {"https://development/page", false},                       // a bag value that is no URL
        {"not a url", false},
    };
    for (const auto& c : cases) {
        auto sink = std::make_shared<LinesSink>();
        log::addSink(sink);
        VRLURLRequest page(c.url);
        const bool decorated = delegate->decorateRequest(page);
        log::removeSink(sink);
        EXPECT_EQ(decorated, c.decorated) << c.url;
        for (const char* header : {VRLHeaderLoadAltDSID, VRLHeaderLoadContinuationToken, VRLHeaderLoadPasswordResetToken,
                                   VRLHeaderAuthorization}) {
            EXPECT_EQ(page.valueForHTTPHeaderField(header).has_value(), c.decorated) << c.url << " " << header;
        }
        std::vector<std::string> warnings;
        for (const auto& [priority, line] : sink->lines()) {
            EXPECT_EQ(line.find("secret"), std::string::npos) << line;
            if (priority == log::kWarning) warnings.push_back(line);
        }
        EXPECT_EQ(warnings.size(), c.decorated ? 0u : 1u) << c.url;
    }
}

TEST_F(VRLFrameworkTest, EveryAlertKeyHasATextAndTheBundleTableWins) {
    // The keys the daemon looks up.
    const char* keys[] = {
        "ALERT_DEFAULT_BUTTON", "BAD_NETWORK_ALERT_MESSAGE", "BAD_NETWORK_ALERT_TITLE", "CHANGE_PASSWORD_ALERT_ALT_BTN",
        "CHANGE_PASSWORD_ALERT_BODY", "CHANGE_PASSWORD_ALERT_DEF_BTN", "CHANGE_PASSWORD_ALERT_TITLE", "CODE_INVALID_MESSAGE",
        "CODE_INVALID_TITLE", "CONTINUE_AUTH_ALERT_MESSAGE", "CONTINUE_AUTH_ALERT_TITLE", "FORGOT_PASSWORD_ALERT_CANCEL_BUTTON",
        "FORGOT_PASSWORD_ALERT_MESSAGE", "FORGOT_PASSWORD_ALERT_RESET_BUTTON", "FORGOT_PASSWORD_ALERT_TITLE",
        "LOGIN_CODE_ALERT_MESSAGE_DEFAULT", "LOGIN_CODE_ALERT_OK_BUTTON", "LOGIN_CODE_ALERT_TITLE_DEFAULT",
        "LOGIN_CODE_ALERT_TITLE_FAILED", "MISSING_INPUT_ALERT_MESSAGE", "MISSING_INPUT_ALERT_TITLE",
        "PASSWORD_ALERT_CANCEL_BUTTON", "PASSWORD_ALERT_MESSAGE", "PASSWORD_ALERT_MESSAGE_INTERNAL_BLAME",
        "PASSWORD_ALERT_MESSAGE_PROXY_INTERNAL_BLAME", "PASSWORD_ALERT_MESSAGE_WITH_USERNAME", "PASSWORD_ALERT_SETTINGS_BUTTON",
        "PASSWORD_ALERT_TITLE", "PASSWORD_ALERT_TITLE_WITH_USERNAME", "QUILLON_ID_LOCALE_AND_ADMINISTRATIVE_AREA_FORMAT",
        "QUILLON_ID_SIGN_IN_HEADER", "QUILLON_ID_UNABLE_TO_RESOLVE_LOCATION_FOR_REASON", "SRP_VERIFICATION_ERROR_TITLE",
        "UNKNOWN_ERROR_ALERT_MESSAGE", "UNKNOWN_ERROR_ALERT_TITLE", "WRONG_PASSWORD_ALERT_MESSAGE", "WRONG_PASSWORD_ALERT_TITLE",
    };
    for (const char* key : keys) EXPECT_FALSE(vrl_localizedString(key).empty()) << key;
    EXPECT_EQ(vrl_localizedString("NO_SUCH_KEY"), "");
    EXPECT_EQ(vrl_localizedString("NO_SUCH_KEY", "fallback"), "fallback");
    EXPECT_EQ(vrl_formatLocalized(vrl_localizedString("QUILLON_ID_LOCALE_AND_ADMINISTRATIVE_AREA_FORMAT"), {"Oakhollow", "Westmarch"}),
              "Oakhollow, Westmarch");
    EXPECT_EQ(vrl_formatLocalized("%2$@ then %1$@ (100%%)", {"a", "b"}), "b then a (100%)");
    EXPECT_NE(VRLDevice::currentDevice()->deviceSpecificLocalizedStringWithKey("FORGOT_PASSWORD_ALERT_MESSAGE"),
              vrl_localizedString("FORGOT_PASSWORD_ALERT_MESSAGE"))
        << "the watch has a text of its own";

    const auto bundle = root::path(kVRLFrameworkBundlePath);
    std::filesystem::create_directories(bundle / "en.lproj");
    std::ofstream(bundle / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                                            "<string>com.quillon.verilo</string></dict></plist>";
    std::ofstream(bundle / "en.lproj" / "Localizable.strings") << "\"CODE_INVALID_TITLE\" = \"Wrong Code\";\n";
    vrl_reloadLocalizedStrings();
    EXPECT_EQ(vrl_localizedString("CODE_INVALID_TITLE"), "Wrong Code");
    EXPECT_FALSE(vrl_localizedString("CODE_INVALID_MESSAGE").empty()) << "keys the bundle lacks keep our text";
}

TEST_F(VRLFrameworkTest, TheSignInAlertCarriesTheContextAndTheLoginCodeIsShown) {
    auto c = fullContext();
    auto bytes = vrl_archivedExtensionItems({extensionItemWithQuillonIDAuthenticationContext(*c)});
    ASSERT_TRUE(bytes);
    auto items = vrl_unarchivedExtensionItems(*bytes);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    const auto& info = (*items)[0]->userInfo();
    EXPECT_EQ(info.getString("username"), "ida@example.test");
    EXPECT_EQ(info.getDouble("latitude"), 51.25);
    EXPECT_EQ(info.getString("reason"), "A new device near Oakhollow");
    for (const auto& [key, value] : info.entries()) {
        EXPECT_EQ(value.description().find("pa55-word"), std::string::npos) << key;
    }

    EXPECT_EQ(vrl_loginCodeDisplayText(42), "000 042");
    usernotif::testing::startRecording();
    VRLLoginCodeNotificationCreate(123456, "Sign-In Code", "Enter it on the other device.");
    auto notices = usernotif::testing::recordedNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].timeout, 0);
    EXPECT_EQ(notices[0].contents.getString(usernotif::kAlertHeaderKey), "Sign-In Code");
    EXPECT_NE(notices[0].contents.getString(usernotif::kAlertMessageKey)->find("123 456"), std::string::npos);
}

TEST_F(VRLFrameworkTest, PETsAreDisabledByThePreferenceOrTheTestHook) {
    EXPECT_FALSE(shouldDisablePETs());
    ASSERT_TRUE(prefs::setAppValue(kVRLDisablePETsKey, plist::Value(true), kVRLPreferenceDomain));
    EXPECT_TRUE(shouldDisablePETs());
    VRLConfiguration::sharedConfiguration().setShouldDisablePETsForTests(false);
    EXPECT_FALSE(shouldDisablePETs());
}

// A daemon may end (exit when clean) while its queue threads still ask for the process-wide
// objects: they must find them whole while exit() runs the static destructors.
TEST_F(VRLFrameworkTest, ProcessWideObjectsOutliveAnExitWhileThreadsStillUseThem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            VRLLoginCodeSource::setHookForTesting([] { return VRLLoginCodeAnswer{424242, 0}; });
            static std::atomic<bool> asked{false};
            std::thread([] {
                for (;;) {
                    VRLDevice::currentDevice()->setHasBeenUnlockedSinceLastCheckIn(true);
                    (void)VRLAccountStore::defaultStore();
                    (void)vrl_localizedString("ALERT_DEFAULT_BUTTON");
                    (void)VRLQuillonIDAuthenticationDaemonInterface();
                    (void)VRLLoginCodeSource::generateCode();
                    asked = true;
                }
            }).detach();
            while (!asked) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestros::account
