#include "kestros/af/AFLog.h"

#include <string>

namespace kestros::af {

std::string_view AFLogContextName(AFLogContext context) {
    switch (context) {
        case AFLogContext::Daemon: return "Daemon";
        case AFLogContext::DaemonAce: return "DaemonAce";
        case AFLogContext::Session: return "Session";
        case AFLogContext::Speech: return "Speech";
        case AFLogContext::Analysis: return "Analysis";
        case AFLogContext::Analytics: return "Analytics";
        case AFLogContext::Connection: return "Connection";
        case AFLogContext::IdentityServices: return "IdentityServices";
        case AFLogContext::Location: return "Location";
        case AFLogContext::Proxy: return "Proxy";
        case AFLogContext::Service: return "Service";
    }
    return "Assistant";
}

void AFLogWrite(int level, AFLogContext context, std::string_view message) {
    std::string line;
    line.reserve(message.size() + 24);
    line += "[Assistant:";
    line += AFLogContextName(context);
    line += "] ";
    line += message;
    log::write(level, line);
}

}  // namespace kestros::af
