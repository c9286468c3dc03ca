#pragma once

// What the bulletin distributor knows of the phone's sections: the icons the phone sent for a
// section's subtypes, and the section information it mirrored. Both answer from any queue. On
// this device they are stand-ins that tests and the phone simulator fill.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "kestros/postrel/Observer.h"
#include "kestros/postrel/SectionIcon.h"

namespace kestros::postrel {

class TidrelSectionParametersIconStore {
public:
    static TidrelSectionParametersIconStore& shared();
    // The subtype's icon, else the icon the section has for every subtype; none when unknown.
    PSTSectionIconPtr sectionParametersIconWithSectionID(const std::string& sectionID, int64_t subtypeID) const;

    // --- the phone's side ---
    void setIcon(const std::string& sectionID, std::optional<int64_t> subtypeID, PSTSectionIconPtr icon);
    void reset();

private:
    mutable std::mutex m_;
    // Subtype none: the section's icon for all its subtypes.
    std::map<std::pair<std::string, std::optional<int64_t>>, PSTSectionIconPtr> icons_;
};

class TidrelSectionInfoStore {
public:
    static TidrelSectionInfoStore& shared();
    std::optional<PSTSectionInfo> sectionInfoWithSectionID(const std::string& sectionID) const;

    // --- the phone's side ---
    void setSectionInfo(PSTSectionInfo info);
    void reset();

private:
    mutable std::mutex m_;
    std::map<std::string, PSTSectionInfo> infos_;
};

}  // namespace kestros::postrel
