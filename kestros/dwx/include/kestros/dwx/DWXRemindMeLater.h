#pragma once

// The telephony service's remind-me-later message: when the wearer declines a call with "remind me
// later", the call service sends the notification server this message for the reminders section
// (receiveMessageWithName), with the entries below in its user information. The values are outside
// input for the receiver: every entry may be missing or of the wrong kind.

namespace kestros::dwx {

inline constexpr char kDWXRemindMeLaterPostrelMessageName[] = "DWXRemindMeLaterPostrelMessage";
// The caller's display name or number (text).
inline constexpr char kDWXRemindMeLaterPostrelMessageCallerKey[] = "DWXRemindMeLaterCaller";
// Remind when the wearer leaves the current place rather than in an hour (number read as a boolean).
inline constexpr char kDWXRemindMeLaterPostrelMessageIsWhenILeaveKey[] = "DWXRemindMeLaterIsWhenILeave";
// The identifier of the reminder the call service saved (text).
inline constexpr char kDWXRemindMeLaterPostrelMessageReminderIdentifierKey[] = "DWXRemindMeLaterReminderIdentifier";
// The text of the place for a when-I-leave reminder (text).
inline constexpr char kDWXRemindMeLaterPostrelMessageLocationTextKey[] = "DWXRemindMeLaterLocationText";
// The title template with one placeholder for the caller ("Call %@ back").
inline constexpr char kDWXRemindMeLaterPostrelMessageCallBackFormatStringKey[] = "DWXRemindMeLaterCallBackFormatString";
// The text shown for a when-I-leave reminder (text).
inline constexpr char kDWXRemindMeLaterPostrelMessageWhenILeaveStringKey[] = "DWXRemindMeLaterWhenILeaveString";

}  // namespace kestros::dwx
