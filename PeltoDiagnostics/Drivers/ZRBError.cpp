#include "PeltoDiagnostics/Drivers/ZRBError.h"

#include "PeltoDiagnostics/Support/DALog.h"

namespace diagnostics {

bool ZRBError::setError(std::optional<DAError>* error, const std::string& domain, int64_t code) {
    return store(error, DAError(domain, code));
}

bool ZRBError::store(std::optional<DAError>* error, DAError made) {
    if (!error) {
        DALog(kDALogError, "NSError variable was nil.  New unsaved error: {}", made.description());
        return false;
    }
    if (error->has_value()) {
        DALog(kDALogError, "NSError variable was previously assigned.  New unsaved error: {}", made.description());
        return false;
    }
    *error = std::move(made);
    return true;
}

}  // namespace diagnostics
