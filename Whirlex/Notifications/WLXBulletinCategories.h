#pragma once

// What the shell derives from a bulletin: its local and universal section identifiers through
// the distributor's mapper, whether two bulletins share one alert, and its dates.

#include <functional>
#include <optional>
#include <string>

#include "kestros/postrel/Bulletin.h"

namespace whirlex {

// The mapping's local section identifier, else the bulletin's own section identifier.
std::string WLXBulletinLocalSectionID(const kestros::postrel::PSTBulletin& bulletin);
// The local-section mapping's universal identifier, else the bulletin's section match identifier.
std::optional<std::string> WLXBulletinUniversalSectionID(const kestros::postrel::PSTBulletin& bulletin);
// Same local section and, unless the bulletin's section coalesces all its subtypes, same subtype.
bool WLXBulletinShouldCoalesceWithBulletin(const kestros::postrel::PSTBulletin& bulletin,
                                           const kestros::postrel::PSTBulletin& other);
// The date, else the recency date.
std::optional<double> WLXBulletinDateOrRecencyDate(const kestros::postrel::PSTBulletin& bulletin);
// The recency date, else the date.
std::optional<double> WLXBulletinPublishDate(const kestros::postrel::PSTBulletin& bulletin);

// The bulletin UI builder's answer whether a bulletin's section coalesces all its subtypes;
// until the builder installs its own, no section does.
void WLXSetBulletinShouldCoalesceAllSectionSubtypes(std::function<bool(const kestros::postrel::PSTBulletin&)> query);

}  // namespace whirlex
