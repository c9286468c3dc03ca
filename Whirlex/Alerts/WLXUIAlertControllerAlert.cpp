#include "Whirlex/Alerts/WLXUIAlertControllerAlert.h"

#include <utility>

namespace whirlex {

WLXUIAlertAction::WLXUIAlertAction(std::optional<std::string> title, uint32_t style, Handler handler)
    : title_(title.value_or(std::string())), style_(style), handler_(std::move(handler)) {}

std::shared_ptr<WLXUIAlertAction> WLXUIAlertAction::actionWithTitle(std::optional<std::string> title, uint32_t style,
                                                                   Handler handler) {
    return std::make_shared<WLXUIAlertAction>(std::move(title), style, std::move(handler));
}

void WLXUIAlertAction::executeHandler() {
    // Taken out first: the handler may take the alert (and this action) down.
    if (auto h = std::exchange(handler_, nullptr)) h(*this);
}

WLXUIAlertControllerAlert::WLXUIAlertControllerAlert(std::string title, std::string message,
                                                     std::optional<kestros::ui::AttributedString> attributedMessage)
    : title_(std::move(title)), message_(std::move(message)), attributedMessage_(std::move(attributedMessage)) {}

std::shared_ptr<WLXUIAlertControllerAlert> WLXUIAlertControllerAlert::alertWithTitle(std::string title,
                                                                                     std::string message) {
    return std::make_shared<WLXUIAlertControllerAlert>(std::move(title), std::move(message), std::nullopt);
}

std::shared_ptr<WLXUIAlertControllerAlert> WLXUIAlertControllerAlert::alertWithTitle(
    std::string title, kestros::ui::AttributedString attributedMessage) {
    return std::make_shared<WLXUIAlertControllerAlert>(std::move(title), std::string(), std::move(attributedMessage));
}

void WLXUIAlertControllerAlert::addAction(WLXUIAlertActionPtr action) {
    if (action) actions_.push_back(std::move(action));
}

void WLXUIAlertControllerAlert::executeAction(const WLXUIAlertActionPtr& action) {
    if (action) action->executeHandler();
}

}  // namespace whirlex
