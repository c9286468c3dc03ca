/*
 * Pairs comma-separated names with values by position, cutting one name off the front of the
 * declaration for each value until either side runs out.
 */
#include "PeltoMaps/Guidance/LayoutMetricsDictionary.h"

#include <string>

namespace peltomaps {

namespace {

std::string_view trimmed(std::string_view s) {
    const char* ws = " \t\r\n";
    size_t start = s.find_first_not_of(ws);
    if (start == std::string_view::npos) return {};
    return s.substr(start, s.find_last_not_of(ws) - start + 1);
}

}  // namespace

kestros::ui::LayoutMetrics DictionaryOfLayoutMetricsFromDeclarationAndValues(std::string_view declaration,
                                                                            const std::vector<double>& values) {
    kestros::ui::LayoutMetrics out;
    size_t index = 0;
    while (index < values.size()) {
        size_t comma = declaration.find(',');
        std::string_view name = trimmed(declaration.substr(0, comma));
        out[std::string(name)] = static_cast<float>(values[index++]);
        // Checked after storing, so the last name, which no comma follows, still gets its value.
        // remove_prefix below also relies on a comma having been found.
        if (comma == std::string_view::npos) break;
        declaration.remove_prefix(comma + 1);
    }
    return out;
}

}  // namespace peltomaps
