#pragma once
// Log lines of the account code: the method name, the source line and the level (3 error,
// 5 notice, 7 debug) on every line. Arguments are formatted only when the level is on.
#include "kestros/log/Log.h"

#define VRL_ACCOUNTS_LOG(level, ...)                                                                    \
    KESTROS_LOG((level), "{}:{} {}", __func__, __LINE__, ::fmt::format(__VA_ARGS__))
