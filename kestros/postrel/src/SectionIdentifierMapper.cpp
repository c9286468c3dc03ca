/*
 * Keeps a mutex-guarded list that ties together a section's local, mirrored and universal
 * identifiers. Lookups walk the list from the front and return a copy of the first match, so order
 * matters when mappings share an identifier.
 */
#include "kestros/postrel/SectionIdentifierMapper.h"

#include <algorithm>

namespace kestros::postrel {

TidrelSectionIdentifierMapper& TidrelSectionIdentifierMapper::shared() {
    static TidrelSectionIdentifierMapper mapper;
    return mapper;
}

// Any of the three identifiers may match. The order of mappings decides, not the kind of
// identifier: an earlier mapping that matches by universal ID beats a later one that matches by
// local ID.
std::optional<TidrelSectionMapping> TidrelSectionIdentifierMapper::mappingWithSectionID(const std::string& id) const {
    std::lock_guard lock(m_);
    for (const auto& m : mappings_)
        if (m.localSectionID == id || m.mirroredSectionID == id || m.universalSectionID == id) return m;
    return std::nullopt;
}

std::optional<TidrelSectionMapping> TidrelSectionIdentifierMapper::mappingWithLocalSectionID(const std::string& id) const {
    std::lock_guard lock(m_);
    for (const auto& m : mappings_)
        if (m.localSectionID == id) return m;
    return std::nullopt;
}

std::optional<TidrelSectionMapping> TidrelSectionIdentifierMapper::mappingWithMirroredSectionID(
    const std::string& id) const {
    std::lock_guard lock(m_);
    for (const auto& m : mappings_)
        if (m.mirroredSectionID == id) return m;
    return std::nullopt;
}

// The local ID is the unique key. A second mapping for it replaces the first in place and keeps
// its position in lookups; mirrored and universal IDs are not checked for duplicates.
void TidrelSectionIdentifierMapper::addMapping(TidrelSectionMapping mapping) {
    std::lock_guard lock(m_);
    auto it = std::find_if(mappings_.begin(), mappings_.end(),
                           [&](const auto& m) { return m.localSectionID == mapping.localSectionID; });
    if (it != mappings_.end()) *it = std::move(mapping);
    else mappings_.push_back(std::move(mapping));
}

void TidrelSectionIdentifierMapper::removeAllMappings() {
    std::lock_guard lock(m_);
    mappings_.clear();
}

}  // namespace kestros::postrel
