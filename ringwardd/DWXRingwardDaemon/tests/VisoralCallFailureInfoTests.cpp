/*
 * Checks how the facts of an ended call become the alert shown to the user. Rows of a table go
 * through RWDVisoralCallEndedReasonUserInfo, and the title, message, buttons and settings URL it
 * returns are compared with the localized texts of the expected keys. Message placeholders are
 * filled in by the test itself, so the expectation does not depend on the code under test.
 * Localized strings replaced here stay in force until DWXResetLocalizedStringsForTests, so both
 * tests undo their own replacements.
 */
#include <gtest/gtest.h>

#include "kestros/dwx/DWXLocalization.h"
#include "ringwardd/DWXRingwardDaemon/RWDVisoralCallFailureInfo.h"

namespace {

using F = RWDVisoralCallFailureFacts;

// A null titleKey means the function returns no dictionary at all, and the remaining fields of
// that row are then not looked at. In a row with a title, a null button or URL means the value
// must be absent or empty.
struct Case {
    const char* name;
    F facts;
    const char* titleKey;  // nullptr: no alert
    const char* messageKey;
    const char* alternateKey;
    const char* alternateURL;
    const char* otherKey;
};

// The base facts describe a phone number with a differing display name and no contact identifier,
// so each row states just what makes it special.
F facts(int reason, int error, bool video) {
    F f;
    f.endedReason = reason;
    f.endedError = error;
    f.video = video;
    f.displayName = "Ann";
    f.destinationID = "+15550170";
    f.destinationIsPhoneNumber = true;
    return f;
}

TEST(VisoralCallFailureInfoTest, EachEndedReasonGivesItsAlert) {
    // The shipped texts of the number and name variants read alike; tell them apart here.
    const char* variants[] = {"ALERT_VIDEO_FAILED_REMOTE_INCOMPATIBLE_MESSAGE_%@_NUMBER",
                              "ALERT_VIDEO_FAILED_REMOTE_INCOMPATIBLE_MESSAGE_%@_NAME",
                              "ALERT_VIDEO_FAILED_NOT_AVAILABLE_MESSAGE_%@_NUMBER",
                              "ALERT_VIDEO_FAILED_NOT_AVAILABLE_MESSAGE_%@_NAME",
                              "CALL_FAILED_%@_NOT_AVAILABLE_MESSAGE_NUMBER",
                              "CALL_FAILED_%@_NOT_AVAILABLE_MESSAGE_NAME"};
    // The reset runs in a destructor because a failing ASSERT_EQ returns from the test early;
    // without it the replaced strings would carry over into later tests.
    struct Restore {
        ~Restore() { DWXResetLocalizedStringsForTests(); }
    } restore;
    int n = 0;
    // Each key gets its own number, so the first reads "variant 1 for %@" and a wrong choice
    // between NUMBER and NAME shows as a mismatch. The placeholder is kept so that the name
    // substitution is still exercised.
    for (const char* key : variants) DWXSetLocalizedStringForTests(key, "variant " + std::to_string(++n) + " for %@");
    F wlanCellular = facts(12, 0, false);
    wlanCellular.supportsWLAN = wlanCellular.allowAnyNetwork = wlanCellular.supportsCellularData = true;
    // Copied from the cellular case so that airplane mode is the only difference: the cellular
    // button goes away and WLAN settings moves from the second button to the first.
    F wlanAirplane = wlanCellular;
    wlanAirplane.airplaneMode = true;
    F known = facts(13, 0, false);
    // A contact identifier is enough to select the NAME text for reason 13; the name and number
    // are the same as in the row for the unknown number.
    known.abUID = 7;
    F location = facts(28, 7001, true);
    location.sourceAccountUniqueID = "acct-1";
    F oddAccount = facts(28, 7001, false);
    // The space, ampersand, equals sign and hash must be percent-encoded in the URL. Left as they
    // are, "&path=ERASE" would be read as a second path parameter instead of as part of the guid.
    oddAccount.sourceAccountUniqueID = "a b&path=ERASE#x";
    F wifiOnly = facts(12, 0, false);
    F shownByNumber = facts(25, 0, true);
    // A display name equal to the destination counts as no name, so reason 25 picks the NUMBER
    // text here and the NAME text for the unchanged "Ann".
    shownByNumber.displayName = shownByNumber.destinationID;
    const Case cases[] = {
        {"no network, WLAN device with cellular", wlanCellular, "CALL_FAILED_NO_NETWORK_CONNECTION_TITLE",
         "CALL_FAILED_NO_LOCAL_NETWORK_WLAN_MESSAGE", "CELLULAR_SETTINGS", "prefs:root=MOBILE_DATA_SETTINGS_ID", "WLAN_SETTINGS"},
        {"no network in airplane mode", wlanAirplane, "CALL_FAILED_NO_NETWORK_CONNECTION_TITLE",
         "CALL_FAILED_NO_LOCAL_NETWORK_WLAN_MESSAGE", "WLAN_SETTINGS", "prefs:root=WIFI", nullptr},
        {"bad time stamp", facts(28, 5087, false), "CALL_FAILED_TITLE", "CALL_FAILED_BAD_NONCE_TIMESTAMP", "SETTINGS",
         "prefs:root=General&path=DATE_AND_TIME", nullptr},
        {"location update", location, "ALERT_VIDEO_FAILED_TITLE", "ALERT_VIDEO_FAILED_UPDATE_LOCATION_MESSAGE", "SETTINGS",
         "prefs:root=VISORAL&path=LOCATION&guid=acct-1", nullptr},
        {"location update, odd account identifier", oddAccount, "CALL_FAILED_TITLE", "CALL_FAILED_UPDATE_LOCATION_MESSAGE",
         "SETTINGS", "prefs:root=VISORAL&path=LOCATION&guid=a%20b%26path%3DERASE%23x", nullptr},
        {"no network, Wi-Fi only", wifiOnly, "CALL_FAILED_NO_NETWORK_CONNECTION_TITLE", "CALL_FAILED_NO_LOCAL_WIFI_MESSAGE",
         "WIFI_SETTINGS", "prefs:root=WIFI", nullptr},
        {"remote incompatible video, shown by number", shownByNumber, "ALERT_VIDEO_FAILED_TITLE",
         "ALERT_VIDEO_FAILED_REMOTE_INCOMPATIBLE_MESSAGE_%@_NUMBER", nullptr, nullptr, nullptr},
        {"remote incompatible video, shown by name", facts(25, 0, true), "ALERT_VIDEO_FAILED_TITLE",
         "ALERT_VIDEO_FAILED_REMOTE_INCOMPATIBLE_MESSAGE_%@_NAME", nullptr, nullptr, nullptr},
        {"region", facts(28, 1, false), "CALL_FAILED_TITLE", "CALL_FAILED_REGION_INFO_INSUFFICIENT", nullptr, nullptr, nullptr},
        {"local incompatible video", facts(26, 0, true), "ALERT_VIDEO_FAILED_TITLE",
         "ALERT_VIDEO_FAILED_LOCAL_INCOMPATIBLE_MESSAGE", nullptr, nullptr, nullptr},
        {"local incompatible audio", facts(26, 0, false), nullptr, nullptr, nullptr, nullptr, nullptr},
        {"remote incompatible audio", facts(25, 0, false), nullptr, nullptr, nullptr, nullptr, nullptr},
        {"unavailable unknown number", facts(13, 0, false), "CALL_NOT_AVAILABLE_TITLE",
         "CALL_FAILED_%@_NOT_AVAILABLE_MESSAGE_NUMBER", nullptr, nullptr, nullptr},
        {"unavailable known contact", known, "CALL_NOT_AVAILABLE_TITLE", "CALL_FAILED_%@_NOT_AVAILABLE_MESSAGE_NAME", nullptr,
         nullptr, nullptr},
        {"16 with -1", facts(16, -1, true), "ALERT_VIDEO_NOT_AVAILABLE_TITLE",
         "ALERT_VIDEO_FAILED_NOT_AVAILABLE_MESSAGE_%@_NUMBER", nullptr, nullptr, nullptr},
        {"16 with 6400", facts(16, 6400, false), "CALL_FAILED_TITLE", "CALL_FAILED_%@_NOT_AVAILABLE_MESSAGE_NUMBER", nullptr,
         nullptr, nullptr},
        {"16 with another error", facts(16, 3, false), nullptr, nullptr, nullptr, nullptr, nullptr},
        {"24", facts(24, 0, false), "CALL_FAILED_TITLE", "CALL_FAILED_%@_NOT_AVAILABLE_MESSAGE_NUMBER", nullptr, nullptr, nullptr},
        {"anything else", facts(2, 0, false), nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto info = RWDVisoralCallEndedReasonUserInfo(c.facts);
        // A mismatch has to stop the test, because the lines below would otherwise look up a null
        // title key for a row that expects no alert.
        ASSERT_EQ(info.has_value(), c.titleKey != nullptr) << c.name;
        if (!info) continue;
        EXPECT_EQ(info->getString(DWXCallRemoteUnavailableTitle), DWXLocalizedString(c.titleKey)) << c.name;
        std::string message = DWXLocalizedString(c.messageKey);
        // Replaces the two characters of the first "%@" only; a message without a placeholder is
        // compared unchanged.
        if (auto at = message.find("%@"); at != std::string::npos) message.replace(at, 2, c.facts.displayName);
        EXPECT_EQ(info->getString(DWXCallRemoteUnavailableMessage), message) << c.name;
        // value_or makes a missing entry and an empty one count as equal, so these checks do not
        // tell a button left out from one with an empty text.
        EXPECT_EQ(info->getString(DWXCallRemoteUnavailableAlternateButton).value_or(""),
                  c.alternateKey ? DWXLocalizedString(c.alternateKey) : "") << c.name;
        EXPECT_EQ(info->getString(DWXCallRemoteUnavailableAlternateButtonURL).value_or(""), c.alternateURL ? c.alternateURL : "")
            << c.name;
        EXPECT_EQ(info->getString(DWXCallRemoteUnavailableOtherButton).value_or(""),
                  c.otherKey ? DWXLocalizedString(c.otherKey) : "") << c.name;
    }
}

TEST(VisoralCallFailureInfoTest, AnEmptyTitleGivesNoAlert) {
    // Reason 24 takes its title from this key, so emptying it leaves a message without a title,
    // and that must suppress the whole alert.
    DWXSetLocalizedStringForTests("CALL_FAILED_TITLE", std::string());
    EXPECT_FALSE(RWDVisoralCallEndedReasonUserInfo(facts(24, 0, false)));
    DWXResetLocalizedStringsForTests();
    // The same facts give an alert again once the strings are back, which shows that the empty
    // title was the cause and not the reason code.
    EXPECT_TRUE(RWDVisoralCallEndedReasonUserInfo(facts(24, 0, false)));
}

}  // namespace
