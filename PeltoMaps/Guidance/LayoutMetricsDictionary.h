#pragma once

// Named layout metrics from one declaration: "REQ,LOW,HI" with 999, 250 and 750 gives a dictionary
// of the three, each name trimmed of white space and each value kept as a 32-bit float, as the
// layout engine takes them.

#include <string_view>
#include <vector>

#include "kestros/ui/LayoutConstraint.h"

namespace peltomaps {

// A name without a value (more names than values) is left out; values without a name are ignored.
kestros::ui::LayoutMetrics DictionaryOfLayoutMetricsFromDeclarationAndValues(std::string_view declaration,
                                                                            const std::vector<double>& values);

}  // namespace peltomaps
