/*
 * Answers questions about a bulletin from its own fields, the shared section mapper and one
 * replaceable process-wide query. The coalescing test builds on the local section identifier, so
 * bulletins whose differing section identifiers map to the same local one can still share an
 * alert.
 */
#include "Whirlex/Notifications/WLXBulletinCategories.h"

#include <mutex>

#include "kestros/postrel/SectionIdentifierMapper.h"

namespace whirlex {

namespace {
// Guards the query below, which may be replaced while another thread compares bulletins.
std::mutex gQueryMutex;
std::function<bool(const kestros::postrel::PSTBulletin&)> gCoalesceAllSubtypes;
}  // namespace

using kestros::postrel::PSTBulletin;
using kestros::postrel::TidrelSectionIdentifierMapper;

std::string WLXBulletinLocalSectionID(const PSTBulletin& bulletin) {
    if (auto m = TidrelSectionIdentifierMapper::shared().mappingWithSectionID(bulletin.sectionID))
        return m->localSectionID;
    return bulletin.sectionID;
}

std::optional<std::string> WLXBulletinUniversalSectionID(const PSTBulletin& bulletin) {
    if (auto m = TidrelSectionIdentifierMapper::shared().mappingWithLocalSectionID(bulletin.sectionID))
        return m->universalSectionID;
    return bulletin.sectionMatchID;
}

void WLXSetBulletinShouldCoalesceAllSectionSubtypes(std::function<bool(const PSTBulletin&)> query) {
    std::lock_guard lock(gQueryMutex);
    gCoalesceAllSubtypes = std::move(query);
}

bool WLXBulletinShouldCoalesceWithBulletin(const PSTBulletin& bulletin, const PSTBulletin& other) {
    if (WLXBulletinLocalSectionID(bulletin) != WLXBulletinLocalSectionID(other)) return false;
    // Copied under the lock but called outside it, so a query that installs another one does not
    // deadlock.
    std::function<bool(const PSTBulletin&)> query;
    {
        std::lock_guard lock(gQueryMutex);
        query = gCoalesceAllSubtypes;
    }
    // Only the first bulletin is asked; with no query installed, subtypes decide.
    if (query && query(bulletin)) return true;
    return bulletin.sectionSubtype == other.sectionSubtype;
}

std::optional<double> WLXBulletinDateOrRecencyDate(const PSTBulletin& bulletin) {
    return bulletin.date ? bulletin.date : bulletin.recencyDate;
}

std::optional<double> WLXBulletinPublishDate(const PSTBulletin& bulletin) {
    // With date 100 and recency date 200 this gives 200, while WLXBulletinDateOrRecencyDate gives
    // 100.
    return bulletin.recencyDate ? bulletin.recencyDate : bulletin.date;
}

}  // namespace whirlex
