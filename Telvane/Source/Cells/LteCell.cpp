#include "Telvane/Source/Cells/LteCell.h"

#include "Telvane/Source/Cells/CellText.h"

std::ostream& operator<<(std::ostream& out, const LteCell& cell) {
    out << "Index: " << cell.index;
    out << ", MCC: " << cell.mcc;
    out << ", MNC: " << cell.mnc;
    out << ", Band info: " << static_cast<unsigned>(cell.bandInfo);
    out << ", Area code: " << cell.areaCode;
    out << ", Cell ID: " << cell.cellId;
    out << ", UARFCN: " << cell.uarfcn;
    out << ", PID: " << cell.pid;
    out << ", Latitude: " << cell.latitude;
    out << ", Longitude: " << cell.longitude;
    out << ", Bandwidth: " << static_cast<unsigned>(cell.bandwidth);
    return out;
}

std::ostream& operator<<(std::ostream& out, const std::optional<LteCell>& cell) { return cells::printOptional(out, cell); }
std::string toString(const LteCell& cell) { return cells::streamText(cell); }
std::string toString(const std::optional<LteCell>& cell) { return cells::streamText(cell); }
