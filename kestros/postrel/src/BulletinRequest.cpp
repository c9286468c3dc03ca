#include "kestros/postrel/BulletinRequest.h"

#include <algorithm>

#include <fmt/format.h>

namespace kestros::postrel::provider {

std::shared_ptr<PSTAppearance> PSTAppearance::appearanceWithTitle(std::string title) {
    auto a = std::make_shared<PSTAppearance>();
    a->title = std::move(title);
    return a;
}

std::string PSTAppearance::description() const { return fmt::format("<PSTAppearance: {}>", static_cast<const void*>(this)); }

std::shared_ptr<PSTAction> PSTAction::actionWithCallblock(Callblock callblock) {
    auto a = std::make_shared<PSTAction>();
    a->callblock = std::move(callblock);
    return a;
}

std::shared_ptr<PSTAction> PSTAction::copy() const { return std::make_shared<PSTAction>(*this); }

void PSTAction::perform() const {
    if (callblock) callblock();
}

std::string PSTAction::description() const {
    return fmt::format("<{}: {} identifier = {}; activationMode = {}; launchURL = {}>", className(),
                       static_cast<const void*>(this), identifier, activationMode, launchURL.value_or("(null)"));
}

std::shared_ptr<PSTLaunchAction> PSTLaunchAction::launchActionWithURL(std::string url, Callblock callblock) {
    auto a = std::make_shared<PSTLaunchAction>();
    a->launchURL = std::move(url);
    a->callblock = std::move(callblock);
    return a;
}

std::shared_ptr<PSTLaunchAction> PSTLaunchAction::launchActionWithBundleID(std::string bundleID, Callblock callblock) {
    auto a = std::make_shared<PSTLaunchAction>();
    a->launchBundleID = std::move(bundleID);
    a->callblock = std::move(callblock);
    return a;
}

std::shared_ptr<PSTAction> PSTLaunchAction::copy() const { return std::make_shared<PSTLaunchAction>(*this); }

std::shared_ptr<PSTContent> PSTContent::contentWithTitle(std::string title, std::string subtitle, std::string message) {
    auto c = std::make_shared<PSTContent>();
    c->title = std::move(title);
    c->subtitle = std::move(subtitle);
    c->message = std::move(message);
    return c;
}

std::shared_ptr<PSTSound> PSTSound::alertSoundWithToneAlertType(int64_t toneAlertType) {
    auto s = std::make_shared<PSTSound>();
    s->toneAlertType = toneAlertType;
    return s;
}

std::shared_ptr<PSTButton> PSTButton::buttonWithTitle(std::string title, PSTActionPtr action) {
    auto b = std::make_shared<PSTButton>();
    b->title = std::move(title);
    b->action = std::move(action);
    return b;
}

const plist::Value& PSTContextValue::value() const {
    static const plist::Value kNull;
    const auto* v = std::get_if<plist::Value>(&v_);
    return v ? *v : kNull;
}

const PSTContextValue::Objects& PSTContextValue::objects() const {
    static const Objects kNone;
    const auto* o = std::get_if<Objects>(&v_);
    return o ? *o : kNone;
}

PSTBulletinRequestPtr PSTBulletinRequest::copy() const {
    auto c = std::make_shared<PSTBulletinRequest>(*this);
    return c;
}

void PSTBulletinRequest::setSupplementaryActionsForLayout(std::vector<PSTActionPtr> actions, int64_t layout) {
    supplementaryActionsByLayout[layout] = std::move(actions);
}

std::vector<PSTActionPtr> PSTBulletinRequest::supplementaryActionsForLayout(int64_t layout) const {
    auto it = supplementaryActionsByLayout.find(layout);
    return it == supplementaryActionsByLayout.end() ? std::vector<PSTActionPtr>{} : it->second;
}

std::vector<PSTActionPtr> PSTBulletinRequest::allActions() const {
    std::vector<PSTActionPtr> out;
    auto add = [&](const PSTActionPtr& a) {
        if (a && std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    };
    add(defaultAction);
    add(acknowledgeAction);
    add(dismissAction);
    add(expireAction);
    for (const auto& [layout, actions] : supplementaryActionsByLayout)
        for (const auto& a : actions) add(a);
    for (const auto& b : buttons)
        if (b) add(b->action);
    return out;
}

PSTActionPtr PSTBulletinRequest::actionWithIdentifier(const std::string& identifier) const {
    for (const auto& a : allActions())
        if (a->identifier == identifier) return a;
    return nullptr;
}

void PSTBulletinRequest::setContextValue(const std::string& key, PSTContextValue value) { context[key] = std::move(value); }

const PSTContextValue* PSTBulletinRequest::contextValue(const std::string& key) const {
    auto it = context.find(key);
    return it == context.end() ? nullptr : &it->second;
}

plist::Value PSTBulletinRequest::contextPropertyValue(const std::string& key) const {
    const auto* v = contextValue(key);
    return v ? v->value() : plist::Value();
}

std::string PSTBulletinRequest::description() const {
    return fmt::format("<PSTBulletinRequest: {} section = {}; recordID = {}; publisherBulletinID = {}; subtype = {}>",
                       static_cast<const void*>(this), sectionID, recordID, publisherBulletinID, sectionSubtype);
}

bool PSTBulletinSetAdd(PSTBulletinSet& set, const PSTBulletinRequestPtr& request) {
    if (!request || std::find(set.begin(), set.end(), request) != set.end()) return false;
    set.push_back(request);
    return true;
}

}  // namespace kestros::postrel::provider
