#pragma once

// The provider's log: the calendar library's leveled log under the subsystem
// "com.quillon.calendar.notification", one facility per component. A message is formatted only
// once its level has passed: TSVNLog(kTSVNLogInfo, TSVNDataProviderLogFacility, "x {}", y).

#include <string_view>

#include <fmt/format.h>

extern "C" {
// "DataProvider", "EventProvider", "ReminderProvider", "AlarmEngine".
extern const char* const TSVNDataProviderLogFacility;
extern const char* const TSVNEventProviderLogFacility;
extern const char* const TSVNReminderProviderLogFacility;
extern const char* const TSVNAlarmEngineLogFacility;

// Sets the log configuration up once per process; later calls return at once.
void TSVNLogInitialize(void);
}

namespace peltocalendar {

inline constexpr int kTSVNLogCritical = 2;
inline constexpr int kTSVNLogError = 3;
inline constexpr int kTSVNLogWarning = 4;
inline constexpr int kTSVNLogNotice = 5;
inline constexpr int kTSVNLogInfo = 6;
inline constexpr int kTSVNLogDebug = 7;

inline constexpr char kTSVNLogSubsystem[] = "com.quillon.calendar.notification";
inline constexpr char kTSVNLogDefaultFacility[] = "Notification";
inline constexpr char kTSVNLogConsoleLevelKey[] = "TSVNLogConsoleLevel";
inline constexpr char kTSVNLogFileLevelKey[] = "TSVNLogFileLevel";

// Whether the maximum level the facility accepts lets a message of this level through.
bool TSVNLogAccepts(int level, const char* facility);
// Tests: the next TSVNLogInitialize sets the configuration up again (after the calendar library's
// own reset dropped it).
void TSVNLogResetForTesting();

// Sends an already formatted message.
void TSVNLogSend(int level, const char* facility, std::string_view message);

}  // namespace peltocalendar

#define TSVNLog(level, facility, ...)                                                     \
    do {                                                                                  \
        const int tsvn_log_level_ = (level);                                              \
        const char* const tsvn_log_facility_ = (facility);                                \
        if (::peltocalendar::TSVNLogAccepts(tsvn_log_level_, tsvn_log_facility_))          \
            ::peltocalendar::TSVNLogSend(tsvn_log_level_, tsvn_log_facility_, ::fmt::format(__VA_ARGS__)); \
    } while (0)
