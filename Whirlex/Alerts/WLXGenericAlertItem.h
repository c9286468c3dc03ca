#pragma once

// An alert the generic path shows: subclasses fill in its alert and hear of its life. For one
// presentation the hooks run in this order: configureAlert (the view loads), willAppear, didAppear,
// didDeactive (the alert manager deactivated it) and didDismiss (once, after the alert is gone).

#include <memory>
#include <string>

#include "Whirlex/Alerts/WLXUIAlertControllerAlert.h"

namespace whirlex {

class WLXGenericAlertItem {
public:
    WLXGenericAlertItem() : alert_(std::make_shared<WLXUIAlertControllerAlert>()) {}
    virtual ~WLXGenericAlertItem() = default;
    virtual void configureAlert() {}
    virtual void willAppear() {}
    virtual void didAppear() {}
    virtual void didDeactive() {}
    virtual void didDismiss() {}

    const WLXUIAlertControllerAlertPtr& alert() const { return alert_; }
    // The alert's texts; the attributed message's text when there is one.
    const std::string& title() const { return alert_->title(); }
    std::string message() const {
        return alert_->attributedMessage() ? alert_->attributedMessage()->string() : alert_->message();
    }
    // The language the message is written in (empty: the current one).
    const std::string& messageLanguage() const { return alert_->attributedMessageLanguage(); }

private:
    WLXUIAlertControllerAlertPtr alert_;
};

}  // namespace whirlex
