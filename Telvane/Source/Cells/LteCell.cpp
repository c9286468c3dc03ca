#include "Telvane/Source/Cells/LteCell.h"

#include "Telvane/Source/Cells/CellText.h"

std::ostream& operator<<(std::ostream& out, const LteCell& cell) {
    cells::print3gppHead(out, cell);
    out << ", UARFCN: " << cell.uarfcn;
    out << ", PID: " << cell.pid;
    cells::printPosition(out, cell);
    out << ", Bandwidth: " << static_cast<unsigned>(cell.bandwidth);
    return out;
}

std::ostream& operator<<(std::ostream& out, const std::optional<LteCell>& cell) { return cells::printOptional(out, cell); }
std::string toString(const LteCell& cell) { return cells::streamText(cell); }
std::string toString(const std::optional<LteCell>& cell) { return cells::streamText(cell); }
