#include "Telvane/Source/Cells/TDSCDMACell.h"

#include "Telvane/Source/Cells/CellText.h"

std::ostream& operator<<(std::ostream& out, const TDSCDMACell& cell) {
    cells::print3gppHead(out, cell);
    out << ", UARFCN: " << cell.uarfcn;
    out << ", Cell parameter: " << cell.cellParameter;
    return cells::printPosition(out, cell);
}

std::ostream& operator<<(std::ostream& out, const std::optional<TDSCDMACell>& cell) { return cells::printOptional(out, cell); }
std::string toString(const TDSCDMACell& cell) { return cells::streamText(cell); }
std::string toString(const std::optional<TDSCDMACell>& cell) { return cells::streamText(cell); }
