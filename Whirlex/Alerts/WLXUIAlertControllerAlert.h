#pragma once

// A simple alert described as data: a title, a message (or an attributed one) and its actions in
// the order added. The generic alert path shows it as an action sheet. Main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/ui/Text.h"

namespace whirlex {

class WLXUIAlertAction {
public:
    using Handler = std::function<void(WLXUIAlertAction&)>;
    // No title is stored as the empty one.
    static std::shared_ptr<WLXUIAlertAction> actionWithTitle(std::optional<std::string> title, uint32_t style,
                                                             Handler handler);
    WLXUIAlertAction(std::optional<std::string> title, uint32_t style, Handler handler);

    const std::string& title() const { return title_; }
    // Kept for whoever made the action; the generic alert view does not read it.
    uint32_t style() const { return style_; }
    // Runs the handler once; it is let go of afterwards, so a second call does nothing.
    void executeHandler();

private:
    std::string title_;
    uint32_t style_ = 0;
    Handler handler_;
};
using WLXUIAlertActionPtr = std::shared_ptr<WLXUIAlertAction>;

class WLXUIAlertControllerAlert {
public:
    WLXUIAlertControllerAlert() = default;
    WLXUIAlertControllerAlert(std::string title, std::string message,
                              std::optional<kestros::ui::AttributedString> attributedMessage);
    static std::shared_ptr<WLXUIAlertControllerAlert> alertWithTitle(std::string title, std::string message);
    static std::shared_ptr<WLXUIAlertControllerAlert> alertWithTitle(std::string title,
                                                                     kestros::ui::AttributedString attributedMessage);

    void addAction(WLXUIAlertActionPtr action);
    // A copy: adding to it does not change the alert.
    std::vector<WLXUIAlertActionPtr> actions() const { return actions_; }
    void executeAction(const WLXUIAlertActionPtr& action);

    const std::string& title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); }
    const std::string& message() const { return message_; }
    void setMessage(std::string m) { message_ = std::move(m); }
    // Shown instead of the message when set.
    const std::optional<kestros::ui::AttributedString>& attributedMessage() const { return attributedMessage_; }
    void setAttributedMessage(std::optional<kestros::ui::AttributedString> m) { attributedMessage_ = std::move(m); }
    // The text language of the attributed message (empty: the current language).
    const std::string& attributedMessageLanguage() const { return attributedMessageLanguage_; }
    void setAttributedMessageLanguage(std::string l) { attributedMessageLanguage_ = std::move(l); }

private:
    std::vector<WLXUIAlertActionPtr> actions_;
    std::string title_, message_;
    std::optional<kestros::ui::AttributedString> attributedMessage_;
    std::string attributedMessageLanguage_;
};
using WLXUIAlertControllerAlertPtr = std::shared_ptr<WLXUIAlertControllerAlert>;

}  // namespace whirlex
