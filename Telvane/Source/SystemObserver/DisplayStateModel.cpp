#include "Telvane/Source/SystemObserver/DisplayStateModel.h"

#include <string>

#include "QRM/Source/Common/QRMLogModule.h"

namespace {

constexpr const char* kLoggerName = "DisplayStateModel:changeFlag";

bool setFlag(bool& flag, bool value, const char* name) {
    const fku::StaticLogger logger = makeStaticLogger(kLoggerName);
    logger.logf(fku::level::kInfo, "%s, from %s to %s", name, flag ? "true" : "false", value ? "true" : "false");
    const bool changed = flag != value;
    flag = value;
    return changed;
}

}  // namespace

bool DisplayStateModel::setDisplayIsOn(bool on) { return setFlag(displayIsOn_, on, "DisplayIsOn"); }

bool DisplayStateModel::setDisplayIsLocked(bool locked) {
    return setFlag(displayIsLocked_, locked, "DisplayIsLocked");
}
