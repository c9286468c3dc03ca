#pragma once
// The messaging log: level 0 traces to the system log at notice priority, levels 1 (information)
// and 2 (error) go to the radio stack's "msg" logger. Any other level writes nothing. Messages
// are formatted only when their level is on.
#include <fmt/format.h>

#include <string>

namespace messaging {
bool logEnabled(int level);
void logText(int level, const std::string& text);

template <class... Args>
void log(int level, fmt::format_string<Args...> format, Args&&... args) {
    if (logEnabled(level)) logText(level, fmt::format(format, std::forward<Args>(args)...));
}
}  // namespace messaging
