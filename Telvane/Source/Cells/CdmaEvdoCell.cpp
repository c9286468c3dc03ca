#include "Telvane/Source/Cells/CdmaEvdoCell.h"

#include "Telvane/Source/Cells/CellText.h"

std::ostream& operator<<(std::ostream& out, const CdmaEvdoCell& cell) {
    out << "Index:" << cell.index;
    out << ", MCC: " << cell.mcc;
    out << ", Band class: " << static_cast<unsigned>(cell.bandClass);
    out << ", Channel number: " << cell.channelNumber;
    out << ", Sector ID: (";
    for (uint8_t b : cell.sectorId) out << static_cast<unsigned>(b) << ", ";
    out << "), Sector Latitude: " << cell.sectorLatitude;
    out << ", Sector Longitude: " << cell.sectorLongitude;
    out << ", PN Offset: " << cell.pnOffset;
    return out;
}

std::ostream& operator<<(std::ostream& out, const std::optional<CdmaEvdoCell>& cell) { return cells::printOptional(out, cell); }
std::string toString(const CdmaEvdoCell& cell) { return cells::streamText(cell); }
std::string toString(const std::optional<CdmaEvdoCell>& cell) { return cells::streamText(cell); }
