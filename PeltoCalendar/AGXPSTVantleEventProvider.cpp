#include "PeltoCalendar/AGXPSTVantleEventProvider.h"

#include "PeltoCalendar/TSVNLog.h"

namespace peltocalendar {

namespace pst = kestros::postrel::provider;

AGXPSTVantleEventProvider::AGXPSTVantleEventProvider() = default;
AGXPSTVantleEventProvider::~AGXPSTVantleEventProvider() = default;

void AGXPSTVantleEventProvider::dataProviderDidLoad() {
    AGXPSTEventProvider::dataProviderDidLoad();
    registerUIAlertTriggers();
}

std::string AGXPSTVantleEventProvider::sectionIdentifier() { return kAGXVantleEventSectionIdentifier; }

BulletinRequestPtr AGXPSTVantleEventProvider::_bulletinRequestWithTessivane(const NotificationPtr& notification) {
    auto request = AGXPSTEventProvider::_bulletinRequestWithTessivane(notification);
    if (!request) return nullptr;
    // Invitations, cancellations and responses: the wrist names the kind in the subtitle; all
    // else stays as the event provider made it.
    if (request->sectionSubtype == kAGXInvitationSubtype) {
        const auto& old = request->modalAlertContent;
        request->modalAlertContent = pst::PSTContent::contentWithTitle(old ? old->title : std::string(),
                                                                      localizedString("INVITATION_ALERT_TITLE"),
                                                                      old ? old->message : std::string());
    }
    return request;
}

}  // namespace peltocalendar
