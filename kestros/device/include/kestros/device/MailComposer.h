#pragma once

// The mail compose sheet's one question asked outside a view: whether this device can send mail
// (a mail account is set up; the paired phone's accounts send for the wrist). The answer is the
// device-information answer kMailAccountConfiguredAnswer (DeviceInfo.h), true when it is missing.

#include <optional>

namespace kestros::device {

inline constexpr char kMailAccountConfiguredAnswer[] = "MailAccountConfigured";

class MailComposeViewController {
public:
    static bool canSendMail();
    static void setCanSendMailForTesting(std::optional<bool> value);
};

}  // namespace kestros::device
