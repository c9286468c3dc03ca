#include "Whirlex/Glances/WLXGlanceServices.h"

#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "kestros/notify/NotificationCenter.h"

namespace whirlex {

void PKCClockViewController::setCurrentFaceDescription(std::string d) {
    if (d == faceDescription_) return;
    faceDescription_ = std::move(d);
    kestros::notify::NotificationCenter::defaultCenter().post(kPKCClockSignificantAppearanceChangeNotification);
}

bool PKCClockViewController::handleCrownPressed() {
    if (!editing_) return false;
    endEditing();
    return true;
}

void PKCClockViewController::beginEditing() {
    if (editing_) return;
    editing_ = true;
    kestros::notify::NotificationCenter::defaultCenter().post(kWLXFaceEditingBeganNotification);
}

void PKCClockViewController::endEditing() {
    if (!editing_) return;
    editing_ = false;
    kestros::notify::NotificationCenter::defaultCenter().post(kWLXFaceEditingEndedNotification);
}

}  // namespace whirlex
