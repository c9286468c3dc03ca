#pragma once

// The component serial number a presence data test puts into its result: the text a probe
// reports, none otherwise.

#include <memory>
#include <optional>
#include <string>

#include "PeltoDiagnostics/Support/DAMessages.h"

namespace diagnostics {

template <class Component>
void DASetResultSerialFromComponent(const std::shared_ptr<DATestResult>& result, const std::shared_ptr<Component>& component) {
    if (!result) return;  // the presence battery runs the check without a result of its own
    std::optional<std::string> serial;
    if (component)
        if (auto s = component->serialNumber(); s && s->isString()) serial = s->stringValue();
    result->setComponentSerialNumber(serial);
}

}  // namespace diagnostics
