/*
 * Filters messages by category mask, formats them on the calling thread and passes them to the
 * system log, to a file, or to both. File lines go through one serial queue, where each is
 * appended to "Coexord.log" after a size check that may first copy the full file to a numbered one
 * and empty it. The mask and switches are atomics filled from preferences, and a change
 * notification reloads them. File lines are dropped until initSettingsFromPreferences has set the
 * folder.
 */
#include "coexordd/Coex/CXN_Logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>
#include <vector>

#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Users.h"
#include "kestros/time/Clock.h"

namespace fs = std::filesystem;
using kestros::plist::Value;

// The default 0x30003 is 0x1 + 0x2 + 0x10000 + 0x20000: errors and warnings of both groups.
std::atomic<uint32_t> CXN_Logging::sMask{kCXNDefaultLogLevels};

namespace {

struct CategoryName {
    uint32_t bit;
    const char* name;
};
// Each entry has a single bit, and the table's order is the order in which categoryNames lists
// them.
constexpr CategoryName kCategories[] = {
    {COEX_Error, "COEX_Error"},         {COEX_Warning, "COEX_Warning"},
    {COEX_Info, "COEX_Info"},           {COEX_Trace, "COEX_Trace"},
    {COEX_Detail, "COEX_Detail"},       {IRAT_Error, "IRAT_Error"},
    {IRAT_Warning, "IRAT_Warning"},     {IRAT_Info, "IRAT_Info"},
    {IRAT_TrWifi, "IRAT_TrWifi"},       {IRAT_TrSymptom, "IRAT_TrSymptom"},
    {IRAT_TrMotion, "IRAT_TrMotion"},   {IRAT_TrCellular, "IRAT_TrCellular"},
    {IRAT_TrRTP, "IRAT_TrRTP"},         {IRAT_TrHOMgr, "IRAT_TrHOMgr"},
    {IRAT_TrMetric, "IRAT_TrMetric"},   {IRAT_TrOther, "IRAT_TrOther"},
    {IRAT_LogTraceLKS, "IRAT_LogTraceLKS"}, {IRAT_LogTraceMediaStreaming, "IRAT_LogTraceMediaStreaming"},
};

// Atomics, because logLevel reads the switches on whatever thread is logging, without the mutex.
// Both outputs start off, so an enabled category still writes nothing until one is switched on.
std::atomic<bool> gToSyslog{false};
std::atomic<bool> gToFile{false};
std::atomic<bool> gUnlimited{false};
std::atomic<bool> gHandoverAlert{false};

struct Shared {
    // Guards the three fields below it; the switches above do not need it.
    std::mutex mutex;
    fs::path logsDirectory;
    kestros::dispatch::QueuePtr queue;
    int notifyToken = -1;
};
Shared& shared() {
    static Shared s;
    return s;
}

kestros::dispatch::QueuePtr loggingQueue() {
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    // Created on first use, and again after a reset has dropped the old queue.
    if (!s.queue) s.queue = kestros::dispatch::Queue::createSerial("com.quillon.Coexord.Log");
    return s.queue;
}

void registerReset() {
    static std::once_flag once;
    // Settings may be initialised repeatedly, but the reset handler must be registered once only.
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            Shared& s = shared();
            int token;
            {
                std::lock_guard lock(s.mutex);
                // The token is taken out under the lock and cancelled after it is released;
                // storing -1 keeps a later reset from cancelling it a second time.
                token = s.notifyToken;
                s.notifyToken = -1;
                s.queue.reset();
                s.logsDirectory.clear();
            }
            if (token >= 0) kestros::notify::notify_cancel(token);
            CXN_Logging::setCurrentLogLevel(kCXNDefaultLogLevels);
            gToSyslog = gToFile = gUnlimited = gHandoverAlert = false;
        });
    });
}

// Reports of the facility itself go to the system log whatever the switches say.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    kestros::log::vsyslog(kestros::log::kNotice, format, args);
    va_end(args);
}

int syslogPriority(uint32_t category) {
    // The most severe group is tested first, so a mask with several bits gets its highest
    // priority. Trace, detail and the remaining categories fall through to debug.
    if (category & (COEX_Error | IRAT_Error)) return kestros::log::kErr;
    if (category & (COEX_Warning | IRAT_Warning)) return kestros::log::kWarning;
    if (category & (COEX_Info | IRAT_Info)) return kestros::log::kInfo;
    return kestros::log::kDebug;
}

const char* trueFalse(bool on) { return on ? "TRUE" : "FALSE"; }

// The creation time where the file system keeps one, else the last change.
std::optional<int64_t> creationTime(const fs::path& p) {
    struct statx sx {};
    if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return std::nullopt;
    // The returned mask tells which fields were really filled in; asking for the creation time
    // does not guarantee it.
    const auto& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Index 7 gives "Coexord-0007.log". The four-digit width is what matchesSavedPattern expects, so
// indexes have to stay within 0 to 9999.
std::string savedName(int index) {
    char name[32];
    std::snprintf(name, sizeof name, "Coexord-%04i.log", index);
    return name;
}

bool matchesSavedPattern(const std::string& name) {
    // "Coexord-????.log": each "?" one character.
    static const std::string head = "Coexord-", tail = ".log";
    // The length must be 8 + 4 + 4 = 16, which rules out "Coexord.log" itself. The four middle
    // characters need not be digits, so the index is parsed separately.
    return name.size() == head.size() + 4 + tail.size() && name.starts_with(head) && name.ends_with(tail);
}

}  // namespace

CXN_LogInfoSettings CXN_LogInfoSettings::from(const std::optional<Value>& logInfo) {
    CXN_LogInfoSettings s;
    if (!logInfo || !logInfo->isDictionary()) return s;
    s.found = true;
    auto text = [&](const char* key) -> std::optional<std::string> {
        const Value* v = logInfo->get(key);
        if (!v || !v->isString()) return std::nullopt;
        return v->stringValue();
    };
    // Only the exact text "TRUE" switches on; "true" or "1" reads as off. A value that is not a
    // string leaves the entry empty, which the reload treats as missing.
    if (auto v = text("LogEnable")) s.logEnable = *v == "TRUE";
    if (auto v = text("LogToFile")) s.logToFile = *v == "TRUE";
    if (auto v = text("LogUnlimit")) s.logUnlimit = *v == "TRUE";
    s.logLevels = text("LogLevels");
    return s;
}

void CXN_Logging::logLevel(uint32_t category, const char* format, ...) {
    if ((category & sMask.load(std::memory_order_relaxed)) == 0) return;
    bool toSyslog = gToSyslog.load(std::memory_order_relaxed);
    bool toFile = gToFile.load(std::memory_order_relaxed);
    if (!toSyslog && !toFile) return;
    // The category is joined to the format itself; the names hold no percent sign, so the
    // arguments still line up.
    std::string prefixed = std::string("<") + categoryName(category) + ">: " + format;
    va_list args;
    va_start(args, format);
    if (toSyslog) {
        va_list copy;
        // Formatting uses up a va_list, and the file branch may need the same arguments again.
        va_copy(copy, args);
        kestros::log::vsyslog(syslogPriority(category), prefixed.c_str(), copy);
        va_end(copy);
    }
    if (toFile) {
        va_list copy;
        va_copy(copy, args);
        // This first pass only measures. The second writes size + 1 bytes, the last being the
        // terminator in the string's own final slot.
        int n = std::vsnprintf(nullptr, 0, prefixed.c_str(), copy);
        va_end(copy);
        std::string message(n > 0 ? size_t(n) : 0, '\0');
        if (n > 0) std::vsnprintf(message.data(), message.size() + 1, prefixed.c_str(), args);
        // Formatted here, on the caller's thread, so the line carries the moment it was logged.
        std::string line = formatFileLine(0, message);
        // Writing and rotating stay off the caller's thread, and the serial queue keeps lines in
        // order and lets only one of these writes run at a time.
        loggingQueue()->async([line = std::move(line)] { logToFile(line); });
    }
    va_end(args);
}

std::string CXN_Logging::formatFileLine(uint32_t category, const std::string& message) {
    int64_t ns = kestros::time::wallNanoseconds();
    time_t seconds = time_t(ns / 1000000000);
    int millis = int((ns % 1000000000) / 1000000);
    // Division truncates toward zero, so a time before 1970 needs a borrow: -1.5 s gives -1 s and
    // -500 ms, corrected to -2 s and 500 ms.
    if (millis < 0) millis += 1000, --seconds;
    struct tm local {};
    localtime_r(&seconds, &local);
    char stamp[40];
    // tm_mon counts from 0 and tm_year from 1900, so 2025 is held as 125 and printed as 25.
    std::snprintf(stamp, sizeof stamp, "%02d/%02d/%02d %02d:%02d:%02d.%03d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec, millis);
    // logLevel passes category 0 because its message already carries the prefix.
    std::string body = category ? std::string("<") + categoryName(category) + ">: " + message : message;
    return std::string(stamp) + " [" + std::to_string(::getpid()) + "] " + body + "\n";
}

bool CXN_Logging::getLogToSyslog() { return gToSyslog; }
void CXN_Logging::setLogToSyslog(bool on) { gToSyslog = on; }
bool CXN_Logging::getLogToFile() { return gToFile; }
void CXN_Logging::setLogToFile(bool on) { gToFile = on; }
bool CXN_Logging::getLogUnlimited() { return gUnlimited; }
void CXN_Logging::setLogUnlimited(bool on) { gUnlimited = on; }
bool CXN_Logging::handoverAlert() { return gHandoverAlert; }

const char* CXN_Logging::categoryName(uint32_t category) {
    for (const auto& c : kCategories)
        if (c.bit == category) return c.name;
    return "Unknown";
}

std::string CXN_Logging::categoryNames(uint32_t mask) {
    std::string names;
    // A mask of 0x3 gives "COEX_Error|COEX_Warning|"; bits that are not in the table add nothing.
    for (const auto& c : kCategories)
        if (mask & c.bit) names += std::string(c.name) + "|";
    return names.empty() ? "NONE" : names;
}

fs::path CXN_Logging::logsDirectory() {
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    return s.logsDirectory;
}

// An empty block on the serial queue gets its turn only after the lines queued before it.
void CXN_Logging::flush() { loggingQueue()->sync([] {}); }

void CXN_Logging::initSettingsFromPreferences() {
    registerReset();
    int token = -1;
    // Registered before the first read, so a change posted in between still leads to a reload.
    kestros::notify::notify_register_dispatch(kCXNPrefChangeNotification, &token, kestros::dispatch::Queue::main(),
                                              [](int) {
                                                  reloadLogSettingsFromPreferences();
                                                  reloadiRATSettingsFromPreferences();
                                              });
    reloadLogSettingsFromPreferences();
    fs::path dir = kestros::root::homePath(kestros::prefs::currentUser(), "Library/Logs/");
    std::error_code ec;
    fs::create_directories(dir, ec);
    {
        Shared& s = shared();
        std::lock_guard lock(s.mutex);
        // A repeated initialisation replaces the earlier registration; otherwise each change would
        // reload the settings several times.
        if (s.notifyToken >= 0) kestros::notify::notify_cancel(s.notifyToken);
        s.notifyToken = token;
        s.logsDirectory = dir;
    }
    for (int i = 1; i <= 9; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/Coexord%i.log", i);
        // Joined as text because the name starts with a slash: the path operator would take it as
        // absolute and discard the folder.
        fs::path old = dir.string() + name;
        if (fs::exists(old, ec)) {
            report("Remove old-style log file %s", old.c_str());
            fs::remove(old, ec);
        }
    }
    loggingQueue();
}

void CXN_Logging::reloadLogSettingsFromPreferences() {
    // Another process (a settings tool) changed the domain: read what is stored now.
    kestros::prefs::appSynchronize(kCXNDebugDomain);
    auto s = CXN_LogInfoSettings::from(kestros::prefs::copyAppValue("LogInfo", kCXNDebugDomain));
    bool incomplete = false;
    // Without the dictionary, everything returns to the defaults, whatever was set in memory
    // before.
    if (!s.found) {
        report("LogInfo not Found");
        gToSyslog = gToFile = gUnlimited = false;
        setCurrentLogLevel(kCXNDefaultLogLevels);
        incomplete = true;
    } else {
        struct Switch {
            const char* key;
            const std::optional<bool>& value;
            std::atomic<bool>& target;
        };
        for (const Switch& sw : {Switch{"LogEnable", s.logEnable, gToSyslog}, Switch{"LogToFile", s.logToFile, gToFile},
                                 Switch{"LogUnlimit", s.logUnlimit, gUnlimited}}) {
            if (sw.value) {
                sw.target = *sw.value;
                report("%s read from preference %s", sw.key, trueFalse(*sw.value));
            } else {
                report("%s not found", sw.key);
                // A missing switch is turned off and does not keep its earlier value.
                sw.target = false;
                incomplete = true;
            }
        }
        if (s.logLevels) {
            unsigned int mask = 0;
            // "0x0003001f" gives 0x3001f, the five COEX categories plus iRAT errors and warnings.
            // Text without the leading "0x" does not match, and the current mask stays.
            if (std::sscanf(s.logLevels->c_str(), "0x%08x", &mask) == 1) setCurrentLogLevel(mask);
            // Read back so that the report shows the mask in force even when the text could not be
            // parsed.
            uint32_t now = getCurrentLogLevel();
            report("LogLevels read from preference 0x%08x %s", now, categoryNames(now).c_str());
        } else {
            report("LogLevels not found");
            setCurrentLogLevel(kCXNDefaultLogLevels);
            incomplete = true;
        }
    }
    // Comes last because the save takes its values from the switches and mask just settled above.
    if (incomplete) setLogSettingsToPreferences();
}

void CXN_Logging::setLogSettingsToPreferences() {
    char levels[16];
    std::snprintf(levels, sizeof levels, "0x%08x", getCurrentLogLevel());
    // Switches are stored as text because CXN_LogInfoSettings::from accepts nothing but strings.
    Value info = Value::dictionary({{"LogEnable", trueFalse(gToSyslog)},
                                    {"LogToFile", trueFalse(gToFile)},
                                    {"LogLevels", std::string(levels)}});
    auto status = kestros::prefs::setAppValue("LogInfo", info, kCXNDebugDomain);
    // Synchronises only if the value was set. A failure is just reported, and the settings in
    // memory stay in force.
    if (!status || !kestros::prefs::appSynchronize(kCXNDebugDomain))
        report("%s: Failed to sync the preferences.", __func__);
}

void CXN_Logging::initiRATSettingsFromPreferences() { reloadiRATSettingsFromPreferences(); }

void CXN_Logging::reloadiRATSettingsFromPreferences() {
    kestros::prefs::appSynchronize(kCXNDebugDomain);
    auto debug = kestros::prefs::copyAppValue("iRATDebug", kCXNDebugDomain);
    bool incomplete = false;
    bool alert = false;
    if (!debug || !debug->isDictionary()) {
        report("iRATDebug not Found");
        // The variable declared in this condition is still in scope in the final else, where it is
        // known to be a string.
        incomplete = true;
    } else if (const Value* v = debug->get("HandoverAlert"); !v || !v->isString()) {
        report("HandoverAlert not found");
        incomplete = true;
    } else {
        alert = v->stringValue() == "TRUE";
        report("HandoverAlert read from preference %s", trueFalse(alert));
    }
    gHandoverAlert = alert;
    // Passed on even when false, so that removing the preference also turns the alert off in the
    // handover manager.
    CXO_HandoverManagerSingleton().setHOAlertUI(alert);
    if (incomplete) setiRATSettingsToPreferences(alert);
}

void CXN_Logging::setiRATSettingsToPreferences(bool handoverAlert) {
    auto status = kestros::prefs::setAppValue("iRATDebug", Value::dictionary({{"HandoverAlert", trueFalse(handoverAlert)}}),
                                              kCXNDebugDomain);
    if (!status || !kestros::prefs::appSynchronize(kCXNDebugDomain))
        report("%s: Failed to sync the preferences.", __func__);
}

void CXN_Logging::logToFile(const std::string& line) {
    int fd = getLogFileHandle();
    if (fd < 0) return;
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        // A write may take only part of the line, so the loop carries on from the first unwritten
        // byte.
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A result of zero also ends the loop, which could otherwise spin without progress. The
        // rest of the line is then lost.
        if (n <= 0) {
            report("Logging to file failed. %s %s\n", "write", std::strerror(errno));
            break;
        }
        p += n;
        left -= size_t(n);
    }
    closeLogFile(fd);
}

int CXN_Logging::getLogFileHandle() {
    fs::path dir = logsDirectory();
    // Before start-up there is no folder: a relative "Coexord.log" would land wherever the
    // process stands.
    if (dir.empty()) return -1;
    fs::path current = dir / "Coexord.log";
    std::error_code ec;
    if (!fs::exists(current, ec)) {
        int created = ::open(current.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (created < 0) {
            report("Failed to create %s", current.c_str());
            return -1;
        }
        ::close(created);
    }
    int fd = ::open(current.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    // One call both yields the size and places the descriptor at the end for the coming append.
    off_t size = ::lseek(fd, 0, SEEK_END);
    // The size is checked before the line is added: a file of exactly 50000000 bytes still takes
    // it, one byte more rotates first.
    if (size > off_t(kCXNMaxLogFileBytes)) {
        int oldest = -1, newest = -1;
        int count = getNumberOfSavedLogFiles(&oldest, &newest);
        if (count == -1) {
            ::close(fd);
            return -1;
        }
        // Makes room before saving: with three saved files one goes, and the new copy brings the
        // count back to three. The oldest index is -1 if none of the counted files could be dated.
        if (!gUnlimited && count >= kCXNMaxSavedLogFiles && oldest >= 0) fs::remove(dir / savedName(oldest), ec);
        // After 12 comes 13, and after 9999 comes 0. Newest is judged by creation time, not by the
        // largest index, so numbering carries on properly after the wrap.
        int next = (newest == 9999 || newest < 0) ? 0 : newest + 1;
        fs::path saved = dir / savedName(next);
        if (fs::exists(saved, ec)) {
            report("Remove %s existing already", saved.c_str());
            // copy_file without options fails if the target exists, so a leftover with this number
            // has to go first.
            fs::remove(saved, ec);
        }
        // Copied and then truncated, not renamed, so the open descriptor still refers to
        // "Coexord.log". A failed copy returns before the truncation and leaves the contents in
        // place.
        fs::copy_file(current, saved, ec);
        if (ec) {
            report("Failed to copy %s to %s", current.c_str(), saved.c_str());
            ::close(fd);
            return -1;
        }
        // Truncating does not move the file position; without the seek the next write would land
        // past the old end and leave a long run of zeros before it.
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

void CXN_Logging::closeLogFile(int fd) {
    if (fd >= 0) ::close(fd);
}

int CXN_Logging::getNumberOfSavedLogFiles(int* oldestIndex, int* newestIndex) {
    fs::path dir = logsDirectory();
    *oldestIndex = -1;
    *newestIndex = -1;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        report("Failed to get contents of %s", dir.c_str());
        return -1;
    }
    int count = 0;
    std::vector<CXN_SavedLogFile> files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (!matchesSavedPattern(name)) continue;
        // Counted before the attributes are read, so the count may exceed the number of files that
        // compete for oldest and newest.
        ++count;
        auto created = creationTime(it->path());
        if (!created) {
            report("Failed to get attributes for %s", name.c_str());
            continue;
        }
        int index = 0;
        // Skips the 8 characters of "Coexord-". "%d" reads "0012" as decimal 12, where "%i" would
        // take the leading zero as octal.
        if (std::sscanf(name.c_str() + 8, "%d", &index) != 1) {
            report("Failed to get index number from %s", name.c_str());
            continue;
        }
        files.push_back({index, *created});
    }
    pickOldestAndNewest(files, oldestIndex, newestIndex);
    return count;
}

void CXN_Logging::pickOldestAndNewest(const std::vector<CXN_SavedLogFile>& files, int* oldestIndex, int* newestIndex) {
    *oldestIndex = -1;
    *newestIndex = -1;
    const CXN_SavedLogFile* oldest = nullptr;
    const CXN_SavedLogFile* newest = nullptr;
    // With index 3 and index 4 both created at 100 and index 1 at 200, the oldest is 3 and the
    // newest is 1.
    for (const CXN_SavedLogFile& f : files) {
        if (!oldest || f.created < oldest->created || (f.created == oldest->created && f.index < oldest->index)) oldest = &f;
        if (!newest || f.created > newest->created || (f.created == newest->created && f.index > newest->index)) newest = &f;
    }
    if (oldest) *oldestIndex = oldest->index;
    if (newest) *newestIndex = newest->index;
}
