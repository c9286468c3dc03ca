#include "Telvane/Source/SystemObserver/DisplayStateModel.h"

#include "QRM/Source/Common/QRMLogModule.h"

namespace {

bool setFlag(bool& flag, bool value, const char* name) {
    const fku::StaticLogger logger = makeStaticLogger("sysobs");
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
