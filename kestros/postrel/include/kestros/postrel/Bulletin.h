#pragma once

// The bulletin board's bulletin record as the shell receives it. Only what the shell reads is
// kept; the board fills the rest of its record on its side.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kestros::postrel {

struct PSTBulletin {
    // Unique per version: a modified bulletin has a new identifier.
    std::string bulletinID;
    // Section (application) the bulletin was posted in: local, or mirrored from the phone.
    std::string sectionID;
    // The section's identifier shared by the phone and the watch.
    std::optional<std::string> sectionMatchID;
    // The poster's identifier, shared by a bulletin and its mirrored twin.
    std::optional<std::string> publisherMatchID;
    int64_t sectionSubtype = 0;
    // Seconds since 1970-01-01 00:00:00 UTC.
    std::optional<double> date;
    std::optional<double> recencyDate;
    std::string title;
    std::string subtitle;
    std::string message;
    bool clearable = false;
};

using PSTBulletinPtr = std::shared_ptr<const PSTBulletin>;

// Identifiers only: a bulletin's title, subtitle and message never reach a log.
std::string description(const PSTBulletin& bulletin);

}  // namespace kestros::postrel
