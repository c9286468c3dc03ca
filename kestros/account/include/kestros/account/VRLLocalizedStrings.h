#pragma once
// The framework's strings table "Localizable" (the bundle of VRLQuillonIDAuthenticationController),
// the login-code notification and the sign-in alert's extension item.
//
// Texts: the bundle "/System/Library/PrivateFrameworks/Verilo.framework" under the device root,
// its "<language>.lproj/Localizable.strings" for the preferred languages, over the English table
// built into this library (so a device without the bundle still shows words). Unknown keys give the
// default value given (the empty string unless said).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/account/VRLQuillonIDAuthenticationContext.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Value.h"
#include "kestros/usernotif/UserNotification.h"

namespace kestros::account {

inline constexpr const char* kVRLFrameworkBundlePath = "/System/Library/PrivateFrameworks/Verilo.framework";
inline constexpr const char* kVRLLocalizableTable = "Localizable";

std::string vrl_localizedString(const std::string& key, const std::string& defaultValue = "");
// The keys of the built-in table (for tests and for writing a bundle's table).
std::vector<std::string> vrl_builtInLocalizableKeys();
// Forgets the loaded table (after the bundle or the languages changed).
void vrl_reloadLocalizedStrings();

// printf-like filling of "%@" (and "%1$@", "%2$@") in a localized format with texts.
std::string vrl_formatLocalized(const std::string& format, const std::vector<std::string>& arguments);

// Identifier of the shell's extension that shows a sign-in request with its location.
inline constexpr const char* VRLExtensionItemLocationSignInAlertKey = "com.quillon.verilo.LocationSignInAlert";

// The item handed to that extension: the sign-in request's context values (user name, position,
// message, reason, device class and colours), never a token or password.
class VRLExtensionItem : public plist::Archivable {
public:
    static constexpr const char* kClassName = "VRLExtensionItem";
    const plist::Value& userInfo() const { return userInfo_; }
    void setUserInfo(plist::Value v) { userInfo_ = std::move(v); }
    std::string className() const override { return kClassName; }
    void encodeWithCoder(plist::Archiver& coder) const override;
    static Result<std::shared_ptr<VRLExtensionItem>> decode(plist::Unarchiver& coder);

private:
    plist::Value userInfo_ = plist::Value::dictionary({});
};

std::shared_ptr<VRLExtensionItem> extensionItemWithQuillonIDAuthenticationContext(
    const VRLQuillonIDAuthenticationContext& context);

// Keyed archive of a list of extension items (the shell's extension-items option).
Result<plist::Bytes> vrl_archivedExtensionItems(const std::vector<std::shared_ptr<VRLExtensionItem>>& items);
// The shell's side: the items of such an archive.
Result<std::vector<std::shared_ptr<VRLExtensionItem>>> vrl_unarchivedExtensionItems(std::span<const uint8_t> bytes);

// Shows the login code to the user: a notice with the title, the text and the code (six digits,
// grouped "123 456"), the localized "LOGIN_CODE_ALERT_OK_BUTTON" as its button, no time-out.
// Answers the shown notice (to cancel or await), or nullptr when the shell refused it.
usernotif::UserNotificationPtr VRLLoginCodeNotificationCreate(uint32_t code, const std::string& title,
                                                             const std::string& message);
// The text of a code as the notice shows it.
std::string vrl_loginCodeDisplayText(uint32_t code);

}  // namespace kestros::account
