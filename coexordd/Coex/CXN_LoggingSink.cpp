#include "coexordd/Coex/CXN_LoggingSink.h"

#include "coexordd/Coex/CXN_Logging.h"
#include "kestros/log/Log.h"

// The platform code's categories are the low bits of the daemon's mask, bit for bit.
static_assert(uint32_t(coexordd::COEX_Error) == uint32_t(::COEX_Error));
static_assert(uint32_t(coexordd::COEX_Detail) == uint32_t(::COEX_Detail));

bool CXN_LoggingSink::checkLevelEnabled(uint32_t category) const { return CXN_Logging::checkLevelEnabled(category); }

void CXN_LoggingSink::logLevel(uint32_t category, std::string_view message) {
    CXN_Logging::logLevel(category, "%.*s", static_cast<int>(message.size()), message.data());
}

void CXN_LoggingSink::systemLog(std::string_view message) {
    // Several fixed texts end in a line feed of their own.
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    kestros::log::message(kestros::log::kNotice, "{}", message);
}

void CXN_LoggingSink::initSettingsFromPreferences() { CXN_Logging::initSettingsFromPreferences(); }

bool CXN_LoggingSink::getLogToSyslog() const { return CXN_Logging::getLogToSyslog(); }

bool CXN_LoggingSink::getLogToFile() const { return CXN_Logging::getLogToFile(); }
