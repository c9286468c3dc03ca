#include "Telvane/Source/Cells/GsmCell.h"

#include "Telvane/Source/Cells/CellText.h"

std::ostream& operator<<(std::ostream& out, const GsmCell& cell) {
    out << "Index: " << cell.index;
    out << ", MCC: " << cell.mcc;
    out << ", MNC: " << cell.mnc;
    out << ", Band info: " << static_cast<unsigned>(cell.bandInfo);
    out << ", Area code: " << cell.areaCode;
    out << ", Cell ID: " << cell.cellId;
    out << ", ARFCN: " << cell.arfcn;
    out << ", Latitude: " << cell.latitude;
    out << ", Longitude: " << cell.longitude;
    return out;
}

std::ostream& operator<<(std::ostream& out, const std::optional<GsmCell>& cell) { return cells::printOptional(out, cell); }
std::string toString(const GsmCell& cell) { return cells::streamText(cell); }
std::string toString(const std::optional<GsmCell>& cell) { return cells::streamText(cell); }
