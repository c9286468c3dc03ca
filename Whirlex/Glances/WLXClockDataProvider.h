#pragma once

// Whether a bulletin section belongs to the clock app: the notification list, the bulletin
// manager and the distributor's state provider leave those to the clock.

#include <string>

namespace kestros::postrel {
struct PSTBulletin;
}

namespace whirlex {

class WLXClockDataProvider {
public:
    // Exact, case-sensitive.
    static bool isClockSection(const std::string& sectionID);
    static bool isClockBulletin(const kestros::postrel::PSTBulletin& bulletin);
};

}  // namespace whirlex
