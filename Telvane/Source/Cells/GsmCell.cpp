#include "Telvane/Source/Cells/GsmCell.h"

#include "Telvane/Source/Cells/CellText.h"

std::ostream& operator<<(std::ostream& out, const GsmCell& cell) {
    cells::print3gppHead(out, cell);
    out << ", ARFCN: " << cell.arfcn;
    return cells::printPosition(out, cell);
}

std::ostream& operator<<(std::ostream& out, const std::optional<GsmCell>& cell) { return cells::printOptional(out, cell); }
std::string toString(const GsmCell& cell) { return cells::streamText(cell); }
std::string toString(const std::optional<GsmCell>& cell) { return cells::streamText(cell); }
