#include "PeltoDiagnostics/Support/DAError.h"

#include "PeltoDiagnostics/Support/DALog.h"

namespace diagnostics {

using kestros::plist::Value;

DAError::DAError(std::string domain, int64_t code, Value userInfo)
    : domain_(std::move(domain)), code_(code),
      userInfo_(userInfo.isDictionary() ? std::move(userInfo) : Value::dictionary({})) {}

DAError DAError::fromError(const kestros::Error& error) {
    kestros::plist::Dictionary info(kestros::plist::userInfoToValue(error.userInfo()));
    if (!info.get(kDALocalizedDescriptionKey)) info.set(kDALocalizedDescriptionKey, Value(error.localizedDescription()));
    return DAError(error.domain(), error.code(), info.freeze());
}

DAError DAError::withDescription(std::string domain, int64_t code, std::string description) {
    return DAError(std::move(domain), code, Value::dictionary({{kDALocalizedDescriptionKey, Value(std::move(description))}}));
}

std::string DAError::localizedDescription() const {
    if (auto d = userInfo_.getString(kDALocalizedDescriptionKey)) return *d;
    return fmt::format("The operation couldn't be completed. ({} error {}.)", domain_, code_);
}

std::string DAError::description() const {
    return fmt::format("Error Domain={} Code={} \"{}\"", domain_, code_, localizedDescription());
}

kestros::Error DAError::toError() const {
    kestros::Error e(domain_, code_, localizedDescription(), kestros::plist::valueToUserInfo(userInfo_));
    return e;
}

bool DAError::setError(std::optional<DAError>* error, int64_t code) {
    return store(error, DAError(kDAErrorDomain, code));
}

bool DAError::store(std::optional<DAError>* error, DAError made) {
    if (!error) {
        DALog(kDALogError, "[ERROR] Error variable was nil; unsaved error: {}", made.description());
        return false;
    }
    if (error->has_value()) {
        DALog(kDALogError, "[ERROR] Error variable was previously assigned; unsaved error: {}", made.description());
        return false;
    }
    *error = std::move(made);
    return true;
}

}  // namespace diagnostics
