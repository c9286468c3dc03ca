#include "PeltoDiagnostics/Components/DABatteryComponent.h"
#include "PeltoDiagnostics/Interactive/DABatteryLogArchive.h"

namespace diagnostics {

// The battery's log archive lives with the power log test that is its one caller.
bool DABatteryComponent::collectLogfile(std::string* path, uint64_t options, std::optional<DAError>* error) {
    return DABatteryLogArchive::collectLogfile(path, options, error);
}

}  // namespace diagnostics
