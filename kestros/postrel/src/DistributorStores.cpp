/*
 * Two process-wide, mutex-guarded lookup tables: one for section icons, keyed by section and
 * optional subtype, and one for section infos, keyed by section. Each registers its own reset the
 * first time its shared instance is used, so a singleton reset empties it while the object itself
 * stays.
 */
#include "kestros/postrel/DistributorStores.h"

#include "kestros/base/Singleton.h"

namespace kestros::postrel {

TidrelSectionParametersIconStore& TidrelSectionParametersIconStore::shared() {
    static TidrelSectionParametersIconStore store;
    static const bool registered = (registerSingletonReset([] { store.reset(); }), true);
    (void)registered;
    return store;
}

// An icon for the exact subtype wins over the section's general one, which is stored without a
// subtype. With icons for subtype 3 and for no subtype, asking for 3 gives the first and asking
// for 4 gives the second.
PSTSectionIconPtr TidrelSectionParametersIconStore::sectionParametersIconWithSectionID(const std::string& sectionID,
                                                                                        int64_t subtypeID) const {
    std::lock_guard lock(m_);
    if (auto it = icons_.find({sectionID, subtypeID}); it != icons_.end()) return it->second;
    if (auto it = icons_.find({sectionID, std::nullopt}); it != icons_.end()) return it->second;
    return nullptr;
}

void TidrelSectionParametersIconStore::setIcon(const std::string& sectionID, std::optional<int64_t> subtypeID,
                                               PSTSectionIconPtr icon) {
    std::lock_guard lock(m_);
    // A null icon removes the entry, so lookups for that subtype fall back to the general icon
    // again.
    if (icon) icons_[{sectionID, subtypeID}] = std::move(icon);
    else icons_.erase({sectionID, subtypeID});
}

void TidrelSectionParametersIconStore::reset() {
    std::lock_guard lock(m_);
    icons_.clear();
}

TidrelSectionInfoStore& TidrelSectionInfoStore::shared() {
    static TidrelSectionInfoStore store;
    static const bool registered = (registerSingletonReset([] { store.reset(); }), true);
    (void)registered;
    return store;
}

// The caller gets a copy, so later changes to the store do not reach it.
std::optional<PSTSectionInfo> TidrelSectionInfoStore::sectionInfoWithSectionID(const std::string& sectionID) const {
    std::lock_guard lock(m_);
    auto it = infos_.find(sectionID);
    if (it == infos_.end()) return std::nullopt;
    return it->second;
}

void TidrelSectionInfoStore::setSectionInfo(PSTSectionInfo info) {
    std::lock_guard lock(m_);
    // The key is copied out first because info is moved from in the next statement.
    auto id = info.sectionID;
    infos_[id] = std::move(info);
}

void TidrelSectionInfoStore::reset() {
    std::lock_guard lock(m_);
    infos_.clear();
}

}  // namespace kestros::postrel
