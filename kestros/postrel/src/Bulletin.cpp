#include "kestros/postrel/Bulletin.h"

#include <fmt/format.h>

namespace kestros::postrel {

std::string description(const PSTBulletin& b) {
    return fmt::format("<PSTBulletin bulletinID={}; sectionID={}; publisherMatchID={}; subtype={}>", b.bulletinID,
                       b.sectionID, b.publisherMatchID.value_or("(null)"), b.sectionSubtype);
}

}  // namespace kestros::postrel
