#include "Telvane/Source/Cells/UmtsCell.h"

#include "Telvane/Source/Cells/CellText.h"

std::ostream& operator<<(std::ostream& out, const UmtsCell& cell) {
    cells::print3gppHead(out, cell);
    out << ", UARFCN: " << cell.uarfcn;
    out << ", SCN: " << cell.scn;
    return cells::printPosition(out, cell);
}

std::ostream& operator<<(std::ostream& out, const std::optional<UmtsCell>& cell) { return cells::printOptional(out, cell); }
std::string toString(const UmtsCell& cell) { return cells::streamText(cell); }
std::string toString(const std::optional<UmtsCell>& cell) { return cells::streamText(cell); }
