#pragma once

// The daemon's one logging module: a process-wide level with cheap enable tests, a writer whose
// format knows three conversions of its own, and helpers that build text for log arguments.
//
//   %N  const void* socket address in the device layout (length byte, family byte, ...)
//   %I  unsigned interface index, printed as the interface's name when it has one
//   %@  const kestros::plist::Value* (null prints "<NULL>"); collections dump over several lines
//
// Every other conversion is the C library's.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kestros::plist {
class Value;
}

// System-log levels.
inline constexpr int TRELVO_LOG_ERR = 3;
inline constexpr int TRELVO_LOG_WARNING = 4;
inline constexpr int TRELVO_LOG_NOTICE = 5;
inline constexpr int TRELVO_LOG_INFO = 6;
inline constexpr int TRELVO_LOG_DEBUG = 7;

void trelvo_log(int level, const char* format, ...);
void trelvo_logv(int level, const char* format, va_list args);

bool trelvo_log_level_enabled(int level);
bool trelvo_log_debug_enabled();
bool trelvo_log_info_enabled();
bool trelvo_log_datapath_enabled();
int trelvo_log_current_level();
// The filter last given to the log client: levels 0 to the current level, with bit 0x100.
uint32_t trelvo_log_client_filter();

// Level 0 means 6, a negative level 0. Also sets the system-log filter to the levels up to it.
void trelvo_log_set_level(int64_t level, bool datapath);

// Appends formatted text to *buffer (malloc'd, may hold null), growing it. On failure *buffer is
// freed and set to null.
void trelvo_append_format(char** buffer, const char* format, ...);
void trelvo_append_formatv(char** buffer, const char* format, va_list args);

// A zero-terminated text for a property-list value; not owned by the caller, valid at least
// until eight more conversions were made (a string's own text while the value lives).
const char* trelvo_cf_cstring(const kestros::plist::Value* object);

// The formatter behind trelvo_log: the standard conversions plus %N, %I and %@.
struct trelvo_formatting_domain_t {
    std::string (*vformat)(const char* format, va_list args);
};
const trelvo_formatting_domain_t* trelvo_formatting_domain();
std::string trelvo_format(const char* format, ...);
std::string trelvo_vformat(const char* format, va_list args);

// Programming and system errors: the message followed by ", dumping backtrace:<text>" or
// ", no backtrace".
void trelvo_log_backtrace(int level, const char* format, ...);
// What makes the backtrace text (the platform's by default): appends it to text, false when none
// can be made.
using trelvo_backtrace_function = bool (*)(std::string* text);
void trelvo_log_set_backtrace_function(trelvo_backtrace_function function);

// The interface-name lookup behind %I (the kernel area installs its cached one). Writes the name
// into buffer (at least 17 bytes) and returns it, or null when the index has no interface.
using trelvo_interface_name_function = const char* (*)(unsigned index, char* buffer);
void trelvo_log_set_interface_name_function(trelvo_interface_name_function function);

// Where the one-time set-up reads "meshold_log_level" from (the settings module installs its
// accessor). Installing it after the set-up ran applies the level read then.
using trelvo_log_level_reader = int64_t (*)(const char* key);
void trelvo_log_set_level_reader(trelvo_log_level_reader reader);
