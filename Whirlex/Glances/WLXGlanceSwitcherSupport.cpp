#include "Whirlex/Glances/WLXGlanceSwitcherSupport.h"

#include "Whirlex/Glances/WLXGlance.h"

namespace whirlex {

void WLXGlanceAugurelController::setAugurelEvent(const kestros::plist::Value& event, int64_t expertType,
                                                 const std::shared_ptr<WLXGlance>& glance) {
    events_.push_back({event, expertType, glance ? glance->glanceID() : std::string()});
}

void WLXGlanceDedoZeduzedeAssertion::setType(int type) {
    if (type == type_) return;
    type_ = type;
    if (auto c = controller_.lock()) c->evaluate();
}

void WLXGlanceDedoZeduzedeAssertion::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    if (auto c = controller_.lock()) c->evaluate();
}

void WLXGlanceDedoZeduzedeController::addAssertion(const WLXGlanceDedoZeduzedeAssertionPtr& assertion) {
    assertion->controller_ = weak_from_this();
    assertions_.push_back(assertion);
    evaluate();
}

void WLXGlanceDedoZeduzedeController::endUpdates() {
    if (batch_ > 0 && --batch_ == 0) evaluate();
}

void WLXGlanceDedoZeduzedeController::setTrailmark(std::optional<std::string> activity, bool forceRefresh) {
    wanted_ = std::move(activity);
    refresh_ = refresh_ || forceRefresh;
    evaluate();
}

void WLXGlanceDedoZeduzedeController::evaluate() {
    if (batch_ > 0) return;
    bool resign = false, prevent = false;
    for (auto& a : assertions_) {
        if (!a->isActive()) continue;
        resign = resign || a->type() == kWLXGlanceDedoZeduzedeAssertionForceResign;
        prevent = prevent || a->type() == kWLXGlanceDedoZeduzedeAssertionPreventBecomeCurrent;
    }
    if (resign) {
        current_.reset();
        return;
    }
    if (!wanted_) {
        current_.reset();
        return;
    }
    if (prevent) return;
    if (current_ != wanted_ || refresh_) ++becameCurrent_;
    current_ = wanted_;
    refresh_ = false;
}

WLXBriselSession& WLXBriselSession::shared() {
    static WLXBriselSession s;
    return s;
}

void WLXBriselSession::setFocusedBundleIdentifiers(const std::string& client, std::optional<std::vector<std::string>> ids) {
    for (auto& [c, f] : focus_)
        if (c == client) {
            f = std::move(ids);
            return;
        }
    focus_.emplace_back(client, std::move(ids));
}

std::optional<std::vector<std::string>> WLXBriselSession::focusedBundleIdentifiers(const std::string& client) const {
    for (auto& [c, f] : focus_)
        if (c == client) return f;
    return std::nullopt;
}

void WLXBriselSession::reset() {
    focus_.clear();
    visits_.clear();
}

}  // namespace whirlex
