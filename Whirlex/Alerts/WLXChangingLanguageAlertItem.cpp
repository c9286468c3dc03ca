/*
 * Fills the language change alert and lets the change go on once the alert is visible.
 * configureAlert reads the preferred languages and sets the message in the first of them,
 * willAppear takes a screen-on assertion, and didAppear runs the completion given at construction.
 */
#include "Whirlex/Alerts/WLXChangingLanguageAlertItem.h"

#include <utility>

#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/prefs/Preferences.h"

namespace whirlex {

namespace {

// "SETTING_LANGUAGE" of the shell's "General" table in that language (empty: the current one);
// empty when the table lacks it.
std::string settingLanguageText(const std::string& language) {
    auto b = kestros::bundle::Bundle::main();
    if (!b) return {};
    auto text = b->localizedString("SETTING_LANGUAGE", {}, "General", language);
    // A result equal to the key counts as a missing entry, so the raw key is never shown.
    return text == "SETTING_LANGUAGE" ? std::string() : text;
}

}  // namespace

void WLXChangingLanguageAlertItem::configureAlert() {
    namespace prefs = kestros::prefs;
    prefs::synchronize(prefs::kAnyApplication, prefs::kCurrentUser, prefs::kAnyHost);
    auto languages = prefs::copyValue(kWLXPreferredLanguagesKey, prefs::kAnyApplication, prefs::kCurrentUser,
                                      prefs::kAnyHost);
    std::string first;
    // A missing preference, a value that is not an array or an empty first entry all lead to the
    // plain message in the current language.
    if (languages && languages->isArray()) first = languages->getString(0).value_or(std::string());
    const auto& a = alert();
    a->setTitle({});
    if (!first.empty()) {
        // The message is in the language being changed to, marked as such.
        a->setMessage({});
        a->setAttributedMessage(kestros::ui::AttributedString(settingLanguageText(first)));
        a->setAttributedMessageLanguage(first);
    } else {
        a->setAttributedMessage(std::nullopt);
        a->setAttributedMessageLanguage({});
        a->setMessage(settingLanguageText({}));
    }
}

void WLXChangingLanguageAlertItem::willAppear() {
    WLXGenericAlertItem::willAppear();
    WLXShellBacklight::takeScreenOnAssertion(kWLXLanguageChangeScreenOnReason, true, 2);
}

void WLXChangingLanguageAlertItem::didAppear() {
    WLXGenericAlertItem::didAppear();
    // The member is emptied before the call, so the completion runs at most once even if the alert
    // appears again.
    if (auto c = std::exchange(completion_, nullptr)) c();
}

}  // namespace whirlex
