#include "QRM/Modules/SMS/Mms/MessagingLog.h"

#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/log/Log.h"

namespace messaging {
namespace {
// Made per use: the daemon's log server can be replaced (tests), and a logger keeps its server.
fku::StaticLogger msgLogger() { return makeStaticLogger("msg"); }
fku::LogLevel levelFor(int level) { return level == 1 ? fku::level::kInfo : fku::level::kError; }
}  // namespace

bool logEnabled(int level) {
    if (level == 0) return kestros::log::enabled(kestros::log::kNotice);
    if (level == 1 || level == 2) return msgLogger().enabled(levelFor(level));
    return false;
}

void logText(int level, const std::string& text) {
    if (level == 0) {
        kestros::log::write(kestros::log::kNotice, text);
    } else if (level == 1 || level == 2) {
        msgLogger().write(levelFor(level), text);
    }
}
}  // namespace messaging
