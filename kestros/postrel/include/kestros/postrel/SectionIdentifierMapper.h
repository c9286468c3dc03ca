#pragma once

// The bulletin distributor's section identifier mapper: a section of the phone mirrored on the
// watch has a local section identifier (the watch app's), a mirrored one (the copy of the phone's
// section) and a universal one shared by both devices. The distributor learns the mappings from
// the paired phone; tests and the phone simulator add them.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestros::postrel {

struct TidrelSectionMapping {
    std::string localSectionID;
    std::string mirroredSectionID;
    std::string universalSectionID;
};

class TidrelSectionIdentifierMapper {
public:
    // The distributor client's mapper of this process.
    static TidrelSectionIdentifierMapper& shared();

    // The mapping in which the identifier is the local, the mirrored or the universal one.
    std::optional<TidrelSectionMapping> mappingWithSectionID(const std::string& sectionID) const;
    std::optional<TidrelSectionMapping> mappingWithLocalSectionID(const std::string& localSectionID) const;
    std::optional<TidrelSectionMapping> mappingWithMirroredSectionID(const std::string& mirroredSectionID) const;

    // A mapping with the same local section identifier is replaced.
    void addMapping(TidrelSectionMapping mapping);
    void removeAllMappings();

private:
    mutable std::mutex m_;
    std::vector<TidrelSectionMapping> mappings_;
};

}  // namespace kestros::postrel
