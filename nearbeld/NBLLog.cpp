#include "nearbeld/NBLLog.h"

#include <algorithm>
#include <atomic>

#include "kestros/log/Log.h"
#include "kestros/log/LogFiles.h"

namespace nearbeld {

namespace {

// Read on every line from any queue (the metrics queue logs too).
std::atomic<bool> levelsSet{false};
std::atomic<int> fileLevel{-1};
std::atomic<int> consoleLevel{kNBLLogError};

}  // namespace

void NBLSetLogLevels(int file, int console) {
    fileLevel = file;
    consoleLevel = console;
    levelsSet = true;
    kestros::log::setLogFileMaxFileLevel(kNBLLogFileName, file);
    kestros::log::setLogFileMaxSystemLogLevel(kNBLLogFileName, console);
}

int NBLFileLogLevel() { return fileLevel.load(); }

bool NBLLogEnabled(int level) {
    if (!levelsSet || !kestros::log::isLogFileDefined(kNBLLogFileName)) return kestros::log::enabled(level);
    return level <= std::max(fileLevel.load(), consoleLevel.load());
}

void NBLLogWrite(int level, const std::string& line) {
    if (!levelsSet || !kestros::log::isLogFileDefined(kNBLLogFileName)) {
        kestros::log::write(level, line);
        return;
    }
    kestros::log::writeLogFile(kNBLLogFileName, level, line);
}

}  // namespace nearbeld
