#include "kestros/postrel/Bulletin.h"

#include <fmt/format.h>

namespace kestros::postrel {

std::string description(const PSTBulletin& b) {
    return fmt::format("<PSTBulletin bulletinID={}; sectionID={}; publisherMatchID={}; subtype={}>", b.bulletinID,
                       b.sectionID, b.publisherMatchID.value_or("(null)"), b.sectionSubtype);
}

namespace {

PSTResponse responseOf(const PSTBulletin& b, std::string actionID) {
    PSTResponse r{b.bulletinID, std::move(actionID), {}};
    r.sectionID = b.sectionID;
    r.recordID = b.recordID;
    return r;
}

}  // namespace

PSTResponse PSTBulletin::responseForAction(const PSTAction& action) const { return responseOf(*this, action.identifier); }

PSTResponse PSTBulletin::responseForDefaultAction() const {
    PSTResponse r = responseOf(*this, defaultAction ? defaultAction->identifier : std::string());
    r.actionType = kPSTBulletinActionTypeDefault;
    return r;
}

PSTResponse PSTBulletin::responseForAcknowledgeAction() const {
    PSTResponse r = responseOf(*this, {});
    r.actionType = kPSTBulletinActionTypeAcknowledge;
    return r;
}

PSTResponse PSTBulletin::responseForSnoozeAction() const {
    PSTResponse r = responseOf(*this, {});
    r.actionType = kPSTBulletinActionTypeSnooze;
    return r;
}

std::optional<std::string> PSTBulletin::contextString(const std::string& key) const {
    auto it = context.find(key);
    if (it == context.end()) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&it->second)) return *s;
    return std::nullopt;
}

std::optional<double> PSTBulletin::contextNumber(const std::string& key) const {
    auto it = context.find(key);
    if (it == context.end()) return std::nullopt;
    if (auto* d = std::get_if<double>(&it->second)) return *d;
    return std::nullopt;
}

}  // namespace kestros::postrel
