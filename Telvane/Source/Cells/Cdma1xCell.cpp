#include "Telvane/Source/Cells/Cdma1xCell.h"

#include "Telvane/Source/Cells/CellText.h"

std::ostream& operator<<(std::ostream& out, const Cdma1xCell& cell) {
    out << "Index: " << cell.index;
    out << ", MCC: " << cell.mcc;
    out << ", MNC: " << cell.mnc;
    out << ", Band class: " << static_cast<unsigned>(cell.bandClass);
    out << ", Channel number: " << cell.channelNumber;
    out << ", SID: " << cell.sid;
    out << ", NID: " << cell.nid;
    out << ", Base ID: " << cell.baseId;
    out << ", Latitude: " << cell.latitude;
    out << ", Longitude: " << cell.longitude;
    out << ", Zone ID: " << cell.zoneId;
    out << ", PN Offset: " << cell.pnOffset;
    out << ", LTE Offset: " << static_cast<int>(cell.lteOffset);
    out << ", Day light savings: " << static_cast<unsigned>(cell.daylightSavings);
    return out;
}

std::ostream& operator<<(std::ostream& out, const std::optional<Cdma1xCell>& cell) { return cells::printOptional(out, cell); }
std::string toString(const Cdma1xCell& cell) { return cells::streamText(cell); }
std::string toString(const std::optional<Cdma1xCell>& cell) { return cells::streamText(cell); }
