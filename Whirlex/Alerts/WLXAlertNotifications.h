#pragma once

// The names the alert manager posts, for those who only listen (the launcher, the clock face).

namespace whirlex {

inline constexpr const char* kWLXAlertManagerWillBeginPresentingAlertsNotification =
    "WLXAlertManagerWillBeginPresentingAlertsNotification";
inline constexpr const char* kWLXAlertManagerDidBeginPresentingAlertsNotification =
    "WLXAlertManagerDidBeginPresentingAlertsNotification";
inline constexpr const char* kWLXAlertManagerWillEndPresentingAlertsNotification =
    "WLXAlertManagerWillEndPresentingAlertsNotification";
inline constexpr const char* kWLXAlertManagerDidEndPresentingAlertsNotification =
    "WLXAlertManagerDidEndPresentingAlertsNotification";
inline constexpr const char* kWLXAlertPresentedNotification = "WLXAlertPresentedNotification";
// The user-information key of a bulletin notice that names its section (the backlight statistics
// read it to tell which section woke the screen).
inline constexpr const char* kWLXBulletinAlertProviderNotificationBulletinSectionIDKey =
    "WLXBulletinAlertProviderNotificationBulletinSectionIDKey";

}  // namespace whirlex
