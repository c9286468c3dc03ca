/*
 * Compares a section identifier with three fixed strings and judges a bulletin by its section
 * alone, so its other contents play no part.
 */
#include "Whirlex/Glances/WLXClockDataProvider.h"

#include "kestros/postrel/Bulletin.h"

namespace whirlex {

bool WLXClockDataProvider::isClockSection(const std::string& sectionID) {
    return sectionID == "com.quillon.private.PeltoTimer" || sectionID == "com.quillon.PeltoAlarm" ||
           sectionID == "com.quillon.tickorel";
}

bool WLXClockDataProvider::isClockBulletin(const kestros::postrel::PSTBulletin& bulletin) {
    return isClockSection(bulletin.sectionID);
}

}  // namespace whirlex
