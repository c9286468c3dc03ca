/*
 * Creates, copies and describes section settings and resolves parameters by subtype. Subtype
 * parameters are shared objects: one lookup creates missing entries for editing, the other only
 * reads and falls back to the default.
 */
#include "kestros/postrel/SectionInfo.h"

#include <fmt/format.h>

namespace kestros::postrel::provider {

PSTSectionInfoPtr PSTSectionInfo::defaultSectionInfoForType(int64_t sectionType) {
    auto info = std::make_shared<PSTSectionInfo>();
    info->sectionType = sectionType;
    return info;
}

PSTSectionInfoPtr PSTSectionInfo::copy() const {
    auto c = std::make_shared<PSTSectionInfo>(*this);
    // Copying the struct copies only the pointers to subsections. Each is replaced by its own deep
    // copy, level by level, so editing the copy's subsections leaves the original's alone. Null
    // entries stay null.
    for (auto& s : c->subsections)
        if (s) s = s->copy();
    return c;
}

std::string PSTSectionInfo::description() const {
    return fmt::format("<PSTSectionInfo: {} sectionID = {}; subsectionID = {}; type = {}; version = {}; alertType = {}>",
                       static_cast<const void*>(this), sectionID, subsectionID, sectionType, version, alertType);
}

PSTSectionParameters::PSTSectionParameters() : defaultSubtypeParameters(std::make_shared<PSTSectionSubtypeParameters>()) {}

// Asking is enough to create an entry. From then on effectiveParametersForSubtype returns this new
// object instead of the default for that subtype, even if nothing was changed in it.
PSTSectionSubtypeParametersPtr PSTSectionParameters::parametersForSubtype(int64_t subtype) {
    auto& p = subtypes_[subtype];
    if (!p) p = std::make_shared<PSTSectionSubtypeParameters>();
    return p;
}

PSTSectionSubtypeParametersPtr PSTSectionParameters::effectiveParametersForSubtype(int64_t subtype) const {
    auto it = subtypes_.find(subtype);
    return it != subtypes_.end() && it->second ? it->second : defaultSubtypeParameters;
}

std::string PSTBulletinRequestParameters::description() const {
    return fmt::format("<PSTBulletinRequestParameters: {} destination = {}; maximumCount = {}; sections = {}>",
                       static_cast<const void*>(this), publisherDestination, maximumCount, enabledSectionIDs.size());
}

}  // namespace kestros::postrel::provider
