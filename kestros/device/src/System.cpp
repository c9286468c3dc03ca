/*
 * Answers questions about the kernel and its processes: named kernel values, boot time, an
 * identifier for an executable and the details of a pid. A named value comes first from an
 * in-process override, then from device information or the clock; one name lives in a file instead
 * and bypasses the overrides when set. Process details are gathered from /proc, with a test filter
 * that can hide pids.
 */
#include "kestros/device/System.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "Hash.h"
#include "kestros/base/Singleton.h"
#include "kestros/base/Strings.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace kestros::device {

namespace fs = std::filesystem;

namespace {

const char* const kKnownNames[] = {"hw.memsize", "hw.machine", "kern.boottime", "kern.ipc.io_policy.throttled",
                                   "kern.bootargs"};

// Values the kernel keeps for the whole device, one file each.
constexpr const char* kSharedKernelFolder = "/var/run/kestros/kernel";

struct Simulated {
    std::mutex mutex;
    // The transparent comparator lets find() take a string_view without building a string.
    std::map<std::string, plist::Value, std::less<>> values;
};

Simulated& simulated() {
    static Simulated* s = [] {
        auto* created = new Simulated;
        registerSingletonReset([created] {
            std::lock_guard lock(created->mutex);
            created->values.clear();
        });
        return created;
    }();
    return *s;
}

bool isKnown(std::string_view name) {
    for (const char* k : kKnownNames)
        if (name == k) return true;
    return false;
}

Error unknownName(std::string_view name) {
    // The name comes from the caller and may hold invalid UTF-8, so it is cleaned before it enters
    // the message.
    return Error::posix(ENOENT, "unknown kernel value \"" + strings::sanitizeUtf8(name) + "\"");
}

// The device's memory, not the host's: the device information answers it.
int64_t memorySize() {
    auto v = copyAnswer("hw.memsize");
    // An absent or non-numeric answer gives 0.
    return v && v->isNumber() ? v->asInt64() : 0;
}

int64_t timespecNs(clockid_t id) {
    struct timespec ts {};
    ::clock_gettime(id, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Tests with invented pids: a real process that holds one of them must not leak into the result.
struct ProcessFilter {
    std::mutex mutex;
    std::function<bool(pid_t)> visible;
};
ProcessFilter& processFilter() {
    static ProcessFilter filter;
    return filter;
}

bool processVisible(pid_t pid) {
    auto& filter = processFilter();
    std::lock_guard lock(filter.mutex);
    // An empty filter shows every pid. The predicate runs with the mutex held, so it must not call
    // setProcessFilterForTesting(), which takes the same mutex.
    return !filter.visible || filter.visible(pid);
}

}  // namespace

void setProcessFilterForTesting(std::function<bool(pid_t)> visible) {
    auto& filter = processFilter();
    std::lock_guard lock(filter.mutex);
    filter.visible = std::move(visible);
}

// Wall time minus uptime, so the result shifts when the wall clock is set. An override of
// kern.boottime does not reach this function.
int64_t bootTimeNanoseconds() { return time::clock().wallNanoseconds() - time::clock().uptimeNanoseconds(); }

double bootTime() { return double(bootTimeNanoseconds()) / 1e9; }

Result<plist::Value> kernelValue(std::string_view name) {
    if (!isKnown(name)) return unknownName(name);
    {
        Simulated& s = simulated();
        std::lock_guard lock(s.mutex);
        // An override wins over the computed answer and is returned with whatever type it was set
        // with.
        if (auto it = s.values.find(name); it != s.values.end()) return it->second;
    }
    if (name == "hw.memsize") return plist::Value(memorySize());
    if (name == "hw.machine") return plist::Value(productType());
    if (name == "kern.bootargs") return plist::Value(bootArgs());
    if (name == "kern.boottime") {
        int64_t ns = bootTimeNanoseconds();
        // Split into whole seconds and the remaining microseconds: 1700000000123456789 ns gives
        // tv_sec 1700000000 and tv_usec 123456.
        return plist::Value::dictionary({{"tv_sec", ns / 1000000000}, {"tv_usec", (ns % 1000000000) / 1000}});
    }
    // kern.ipc.io_policy.throttled: the kernel's, so shared by every process of the device.
    // Never set reads 0; a value that is there but cannot be read is an error, not 0.
    auto text = root::readFile(root::path(kSharedKernelFolder) / std::string(name), 64);
    if (!text) {
        if (text.error().isPosix(ENOENT)) return plist::Value(int64_t(0));
        return text.error();
    }
    char* end = nullptr;
    long long v = std::strtoll(text->c_str(), &end, 10);
    // No digits consumed means no number. Text after the digits is ignored, so "1" followed by a
    // newline reads as 1.
    if (end == text->c_str()) return Error::posix(EINVAL, std::string(name) + " holds no number");
    return plist::Value(int64_t(v));
}

Result<int64_t> kernelInteger(std::string_view name) {
    auto v = kernelValue(name);
    if (!v) return v.error();
    // Rejects the values that are not numbers, such as the dictionary computed for kern.boottime.
    if (!v->isNumber()) return Error::posix(EINVAL, std::string(name) + " is not an integer");
    return v->asInt64();
}

Status setKernelValue(std::string_view name, plist::Value value) {
    if (!isKnown(name)) return unknownName(name);
    // This name is written to the shared file and never enters the override map, so a singleton
    // reset does not undo it. The other names change for this process only and accept a value of
    // any type.
    if (name == "kern.ipc.io_policy.throttled") {
        if (!value.isNumber()) return Error::posix(EINVAL, std::string(name).append(" takes an integer"));
        auto folder = root::path(kSharedKernelFolder);
        KESTROS_RETURN_IF_ERROR(root::createDirectories(folder, 0755));
        return root::writeFileAtomically(folder / std::string(name), std::to_string(value.asInt64()));
    }
    Simulated& s = simulated();
    std::lock_guard lock(s.mutex);
    s.values[std::string(name)] = std::move(value);
    return {};
}

// Derives the identifier from path, size and modification time without reading the contents. It
// stays the same across calls while those three do, and a copy at another path gets a different
// key.
Result<UUID> executableUuid(const fs::path& executable) {
    struct stat st {};
    if (::stat(executable.c_str(), &st) != 0) return Error::fromErrno("cannot stat " + executable.string());
    std::string key = executable.string() + "\n" + std::to_string(st.st_size) + "\n" +
                      std::to_string(int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    // The second hash covers the same key but takes a value derived from the first, so the two can
    // fill separate halves of the 16 bytes.
    uint64_t a = detail::fnv1a(key), b = detail::fnv1a(key, a ^ 0x9e3779b97f4a7c15ULL);
    UUID::Bytes bytes{};
    for (int i = 0; i < 8; ++i) {
        bytes[i] = uint8_t(a >> (8 * i));
        bytes[8 + i] = uint8_t(b >> (8 * i));
    }
    // Sets the UUID version nibble to 8, the custom layout, and the top two variant bits to 10. A
    // byte 6 of 0xab becomes 0x8b, and a byte 8 of 0xff becomes 0xbf.
    bytes[6] = uint8_t((bytes[6] & 0x0f) | 0x80);
    bytes[8] = uint8_t((bytes[8] & 0x3f) | 0x80);
    return UUID(bytes);
}

Result<ProcessInfo> processInfo(pid_t pid) {
    // A hidden pid gives the same error as one that does not exist.
    if (pid <= 0 || !processVisible(pid)) return Error::posix(ESRCH, "no process " + std::to_string(pid));
    fs::path proc = fs::path("/proc") / std::to_string(pid);
    auto stat = root::readFile(proc / "stat", 64 * 1024);
    if (!stat) return Error::posix(ESRCH, "no process " + std::to_string(pid));

    ProcessInfo info;
    info.pid = pid;
    // "pid (comm) state ppid ...": the command may hold spaces and parentheses, so the fields
    // start after the last ')'.
    size_t open = stat->find('('), close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return Error::posix(EINVAL, "unreadable " + (proc / "stat").string());
    info.command = stat->substr(open + 1, close - open - 1);
    // The comm file is preferred; the name cut from stat remains when it cannot be read.
    if (auto comm = root::readFile(proc / "comm", 256)) info.command = std::string(strings::trim(*comm));
    // Linux keeps at most 15 bytes of a command name, so both sources end up within that limit.
    if (info.command.size() > 15) info.command.resize(15);
    // Steps over the ')' and the space after it. For "42 (a) b) S 1" the command is "a) b",
    // fields[0] is "S" and fields[1] is "1".
    std::vector<std::string> fields = strings::split(std::string_view(*stat).substr(close + 2), " ");
    // fields[0] is the state (field 3); ppid is field 4, starttime field 22.
    auto field = [&](size_t number) -> int64_t {
        // Field numbers start at 1 and the first two are already cut off, so field 4 is index 1
        // and field 22 is index 19. A missing or unparsable field yields 0.
        size_t i = number - 3;
        int64_t v = 0;
        if (i < fields.size()) std::from_chars(fields[i].data(), fields[i].data() + fields[i].size(), v);
        return v;
    };
    info.parentPid = pid_t(field(4));
    long hz = ::sysconf(_SC_CLK_TCK);
    // Start times in /proc count from the real kernel's boot, so the system clocks are used here
    // and not time::clock().
    int64_t realBoot = timespecNs(CLOCK_REALTIME) - timespecNs(CLOCK_BOOTTIME);
    // With 100 ticks a second one tick is 10000000 ns, so a field of 250 means 2.5 s after boot.
    info.startTimeNanoseconds = realBoot + (hz > 0 ? field(22) * (1000000000 / hz) : 0);

    if (auto status = root::readFile(proc / "status", 64 * 1024)) {
        for (const auto& line : strings::split(*status, "\n")) {
            auto firstNumber = [&](size_t skip) -> int64_t {
                // The trim is needed because from_chars does not skip the tab after the label. Of
                // the ids on the line the first, the real one, is taken.
                std::string_view rest = strings::trim(std::string_view(line).substr(skip));
                int64_t v = 0;
                std::from_chars(rest.data(), rest.data() + rest.size(), v);
                return v;
            };
            if (strings::hasPrefix(line, "Uid:")) info.uid = uid_t(firstNumber(4));
            else if (strings::hasPrefix(line, "Gid:")) info.gid = gid_t(firstNumber(4));
        }
    }

    std::error_code ec;
    fs::path exe = fs::read_symlink(proc / "exe", ec);
    // The link can be unreadable, for instance for another user's process; the rest of the
    // information is still returned. A target that cannot be stat'ed keeps its path but gets no
    // UUID.
    if (!ec) {
        info.executablePath = exe;
        if (auto uuid = executableUuid(exe)) info.executableUuid = *uuid;
    }
    return info;
}

}  // namespace kestros::device
