#pragma once

// The printed forms shared by every serving-cell record.

#include <optional>
#include <ostream>
#include <sstream>
#include <string>

namespace cells {

template <class Cell>
std::ostream& printOptional(std::ostream& out, const std::optional<Cell>& cell) {
    if (!cell) return out << "< Not Present >";
    return out << *cell;
}

template <class T>
std::string streamText(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace cells
