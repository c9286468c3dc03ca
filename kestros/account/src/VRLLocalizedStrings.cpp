#include "kestros/account/VRLLocalizedStrings.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>

#include "kestros/account/VRLErrors.h"
#include "kestros/base/Singleton.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/root/Root.h"

namespace kestros::account {

namespace {

// Our English texts, for a device without the framework's bundle (and as the bundle's base).
// Never destroyed, like the bundle below: texts are looked up on queue threads, which may still run
// while the process exits.
const std::map<std::string, std::string>& builtInTable() {
    static const auto* table = new std::map<std::string, std::string>{
        {"ALERT_DEFAULT_BUTTON", "OK"},
        {"BAD_NETWORK_ALERT_TITLE", "Cannot Reach the Server"},
        {"BAD_NETWORK_ALERT_MESSAGE", "Check the connection of your phone and try again."},
        {"CHANGE_PASSWORD_ALERT_TITLE", "Change Password?"},
        {"CHANGE_PASSWORD_ALERT_BODY", "If you don't recognise this sign-in, change your password now."},
        {"CHANGE_PASSWORD_ALERT_DEF_BTN", "Change"},
        {"CHANGE_PASSWORD_ALERT_ALT_BTN", "Not Now"},
        {"CODE_INVALID_TITLE", "Incorrect Code"},
        {"CODE_INVALID_MESSAGE", "The code you entered is not correct. Try again."},
        {"CONTINUE_AUTH_ALERT_TITLE", "Continue in Settings"},
        {"CONTINUE_AUTH_ALERT_MESSAGE", "Finish signing in to \"%@\" in Settings."},
        {"FORGOT_PASSWORD_ALERT_TITLE", "Forgot Password?"},
        {"FORGOT_PASSWORD_ALERT_MESSAGE", "You can reset your password in Settings."},
        {"FORGOT_PASSWORD_ALERT_MESSAGE_WATCH", "You can reset your password in Settings on your wrist."},
        {"FORGOT_PASSWORD_ALERT_CANCEL_BUTTON", "Cancel"},
        {"FORGOT_PASSWORD_ALERT_RESET_BUTTON", "Reset"},
        {"LOGIN_CODE_ALERT_TITLE_DEFAULT", "Sign-In Code"},
        {"LOGIN_CODE_ALERT_MESSAGE_DEFAULT", "Enter this code on the other device to sign in."},
        {"LOGIN_CODE_ALERT_TITLE_FAILED", "No Sign-In Code"},
        {"LOGIN_CODE_ALERT_OK_BUTTON", "Done"},
        {"MISSING_INPUT_ALERT_TITLE", "Missing Details"},
        {"MISSING_INPUT_ALERT_MESSAGE", "Enter both your Quillon ID and your password."},
        {"PASSWORD_ALERT_TITLE", "Sign In Required"},
        {"PASSWORD_ALERT_MESSAGE", "Sign in with your Quillon ID in Settings."},
        {"PASSWORD_ALERT_TITLE_WITH_USERNAME", "Password Required"},
        {"PASSWORD_ALERT_MESSAGE_WITH_USERNAME", "Enter the password for \"%@\" in Settings."},
        {"PASSWORD_ALERT_SETTINGS_BUTTON", "Settings"},
        {"PASSWORD_ALERT_CANCEL_BUTTON", "Not Now"},
        {"PASSWORD_ALERT_MESSAGE_INTERNAL_BLAME", "\n[Internal] Asked for by %@."},
        {"PASSWORD_ALERT_MESSAGE_PROXY_INTERNAL_BLAME", "\n[Internal] Asked for by %@ through %@."},
        {"QUILLON_ID_LOCALE_AND_ADMINISTRATIVE_AREA_FORMAT", "%@, %@"},
        {"QUILLON_ID_SIGN_IN_HEADER", "Quillon ID Sign-In Requested"},
        {"QUILLON_ID_UNABLE_TO_RESOLVE_LOCATION_FOR_REASON", "A device is asking to sign in with your Quillon ID."},
        {"SRP_VERIFICATION_ERROR_TITLE", "Sign-In Failed"},
        {"UNKNOWN_ERROR_ALERT_TITLE", "Something Went Wrong"},
        {"UNKNOWN_ERROR_ALERT_MESSAGE", "Signing in did not work. Try again later."},
        {"WRONG_PASSWORD_ALERT_TITLE", "Incorrect Password"},
        {"WRONG_PASSWORD_ALERT_MESSAGE", "The password you entered is not correct. Try again."},
    };
    return *table;
}

constexpr const char* kAbsent = "\x01\x02";

std::mutex& gBundleLock = *new std::mutex;
bool gBundleTried = false;
bundle::BundlePtr& gBundle = *new bundle::BundlePtr;

bundle::BundlePtr frameworkBundle() {
    std::lock_guard<std::mutex> lock(gBundleLock);
    if (!gBundleTried) {
        static std::once_flag registered;
        std::call_once(registered, [] { registerSingletonReset([] { vrl_reloadLocalizedStrings(); }); });
        gBundleTried = true;
        auto opened = bundle::Bundle::open(root::path(kVRLFrameworkBundlePath));
        if (opened) gBundle = *opened;
    }
    return gBundle;
}

}  // namespace

std::string vrl_localizedString(const std::string& key, const std::string& defaultValue) {
    if (auto b = frameworkBundle()) {
        auto text = b->localizedString(key, kAbsent, kVRLLocalizableTable);
        if (text != kAbsent) return text;
    }
    const auto& table = builtInTable();
    if (auto it = table.find(key); it != table.end()) return it->second;
    return defaultValue;
}

std::vector<std::string> vrl_builtInLocalizableKeys() {
    std::vector<std::string> keys;
    for (const auto& [k, v] : builtInTable()) keys.push_back(k);
    return keys;
}

void vrl_reloadLocalizedStrings() {
    std::lock_guard<std::mutex> lock(gBundleLock);
    gBundleTried = false;
    gBundle.reset();
}

std::string vrl_formatLocalized(const std::string& format, const std::vector<std::string>& arguments) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out.push_back(format[i]);
            continue;
        }
        if (format[i + 1] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        if (format[i + 1] == '@') {
            if (next < arguments.size()) out += arguments[next];
            ++next;
            ++i;
            continue;
        }
        // "%n$@": a positional argument.
        size_t j = i + 1;
        size_t index = 0;
        while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])) && index < 100)
            index = index * 10 + static_cast<size_t>(format[j++] - '0');
        if (j + 1 < format.size() && format[j] == '$' && format[j + 1] == '@' && index >= 1) {
            if (index - 1 < arguments.size()) out += arguments[index - 1];
            i = j + 1;
            continue;
        }
        out.push_back(format[i]);
    }
    return out;
}

void VRLExtensionItem::encodeWithCoder(plist::Archiver& coder) const { coder.encodeValue("userInfo", userInfo_); }

Result<std::shared_ptr<VRLExtensionItem>> VRLExtensionItem::decode(plist::Unarchiver& coder) {
    auto item = std::make_shared<VRLExtensionItem>();
    if (auto info = coder.decodeValue("userInfo"); info && info->isDictionary()) item->userInfo_ = *info;
    return item;
}

std::shared_ptr<VRLExtensionItem> extensionItemWithQuillonIDAuthenticationContext(
    const VRLQuillonIDAuthenticationContext& context) {
    plist::Dictionary info;
    auto str = [&](const char* key, const std::optional<std::string>& v) {
        if (v) info.set(key, *v);
    };
    str("username", context.username());
    if (auto v = context.latitude()) info.set("latitude", *v);
    if (auto v = context.longitude()) info.set("longitude", *v);
    str("message", context.message());
    str("reason", context.reason());
    str("deviceClass", context.deviceClass());
    str("deviceColor", context.deviceColor());
    str("deviceEnclosureColor", context.deviceEnclosureColor());
    info.set("contextID", context.identifier());
    auto item = std::make_shared<VRLExtensionItem>();
    item->setUserInfo(info.freeze());
    return item;
}

namespace {
// The list travels as the "items" of one holder object.
struct VRLExtensionItemList : plist::Archivable {
    static constexpr const char* kClassName = "VRLExtensionItemList";
    std::vector<std::shared_ptr<const plist::Archivable>> items;
    std::string className() const override { return kClassName; }
    void encodeWithCoder(plist::Archiver& c) const override { c.encodeObjects("items", items); }
    static Result<std::shared_ptr<VRLExtensionItemList>> decode(plist::Unarchiver& c) {
        auto list = std::make_shared<VRLExtensionItemList>();
        auto objects = c.decodeObjects("items");
        if (!objects) return objects.error();
        for (auto& o : *objects) list->items.push_back(o);
        return list;
    }
};
}  // namespace

Result<plist::Bytes> vrl_archivedExtensionItems(const std::vector<std::shared_ptr<VRLExtensionItem>>& items) {
    auto holder = std::make_shared<VRLExtensionItemList>();
    holder->items.assign(items.begin(), items.end());
    return plist::archivedData(std::static_pointer_cast<const plist::Archivable>(holder));
}

Result<std::vector<std::shared_ptr<VRLExtensionItem>>> vrl_unarchivedExtensionItems(std::span<const uint8_t> bytes) {
    static std::once_flag once;
    std::call_once(once, [] {
        vrl_registerArchivableClasses();
        plist::registerArchivableClass<VRLExtensionItemList>(VRLExtensionItemList::kClassName);
    });
    auto list = plist::unarchive<VRLExtensionItemList>(bytes, {VRLExtensionItemList::kClassName, VRLExtensionItem::kClassName});
    if (!list) return list.error();
    std::vector<std::shared_ptr<VRLExtensionItem>> out;
    if (!*list) return out;
    for (const auto& o : (*list)->items) {
        if (auto item = std::dynamic_pointer_cast<const VRLExtensionItem>(o)) out.push_back(std::const_pointer_cast<VRLExtensionItem>(item));
    }
    return out;
}

std::string vrl_loginCodeDisplayText(uint32_t code) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06u", code % 1000000u);
    std::string text(digits);
    return text.substr(0, 3) + " " + text.substr(3);
}

usernotif::UserNotificationPtr VRLLoginCodeNotificationCreate(uint32_t code, const std::string& title,
                                                             const std::string& message) {
    plist::Dictionary contents;
    contents.set(usernotif::kAlertHeaderKey, title);
    contents.set(usernotif::kAlertMessageKey, message + "\n\n" + vrl_loginCodeDisplayText(code));
    contents.set(usernotif::kDefaultButtonTitleKey, vrl_localizedString("LOGIN_CODE_ALERT_OK_BUTTON"));
    contents.set(usernotif::kAlertTopMostKey, true);
    return usernotif::create(0, 0, contents.freeze());
}

}  // namespace kestros::account
