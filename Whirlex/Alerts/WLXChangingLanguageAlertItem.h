#pragma once

// Shown while the shell changes the system language, with its message already in the new
// language; the change goes on from the completion once the alert is on screen. It has no actions
// and stays until the shell ends.

#include <functional>

#include "Whirlex/Alerts/WLXGenericAlertItem.h"

namespace whirlex {

inline constexpr const char* kWLXLanguageChangeAlertServiceName = "com.quillon.whirlex.languagechangealert";
// The any-application preference that lists the user's languages, the new one first.
inline constexpr const char* kWLXPreferredLanguagesKey = "QuillonLanguages";
inline constexpr int64_t kWLXLanguageChangeScreenOnReason = 47;

class WLXChangingLanguageAlertItem : public WLXGenericAlertItem {
public:
    explicit WLXChangingLanguageAlertItem(std::function<void()> completion) : completion_(std::move(completion)) {}
    void configureAlert() override;
    void willAppear() override;
    void didAppear() override;

private:
    std::function<void()> completion_;
};

}  // namespace whirlex
