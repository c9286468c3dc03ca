#include "coexordd/Platform/CXN_PlatformLogging.h"

#include "kestros/log/Log.h"

namespace coexordd {

namespace {
const char* categoryName(uint32_t category) {
    switch (category) {
        case COEX_Error: return "COEX_Error";
        case COEX_Warning: return "COEX_Warning";
        case COEX_Info: return "COEX_Info";
        case COEX_Trace: return "COEX_Trace";
        case COEX_Detail: return "COEX_Detail";
        default: return "Unknown";
    }
}
}  // namespace

void CXN_SystemLogSink::logLevel(uint32_t category, std::string_view message) {
    kestros::log::message(category == COEX_Error ? kestros::log::kErr : kestros::log::kNotice, "<{}>: {}",
                          categoryName(category), message);
}

void CXN_SystemLogSink::systemLog(std::string_view message) {
    // Several fixed texts end in a line feed of their own.
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    kestros::log::message(kestros::log::kNotice, "{}", message);
}

}  // namespace coexordd
