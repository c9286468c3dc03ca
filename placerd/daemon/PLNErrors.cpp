#include "placerd/daemon/PLNErrors.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "kestros/launch/CheckIn.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/security/Digest.h"
#include "kestros/security/Encoding.h"
#include "placerd/daemon/PLNFileManager.h"

namespace {

std::atomic<int> gCPUMonitorHolds{0};
std::atomic<int> gCPUMonitorKernelCalls{0};
std::atomic<size_t> gSHA256Chunks{0};

std::mutex& crashMutex() {
    static auto* m = new std::mutex;
    return *m;
}
// The process's crash-report annotation: a version-5 record in a section of its own, whose
// message (the 64-bit field after the version) the crash reporter reads after we abort.
struct PLNCrashInfoRecord {
    uint64_t version;
    std::atomic<uint64_t> message;
    uint64_t signature;
    uint64_t backtrace;
    uint64_t message2;
    uint64_t thread;
    uint64_t dialogMode;
    uint64_t abortCause;
};
[[gnu::section("placerd_crash_info"), gnu::used]] PLNCrashInfoRecord gCrashInfo{5, {0}, 0, 0, 0, 0, 0, 0};

}  // namespace

std::string PLNFunctionName(const char* pretty) {
    std::string_view s(pretty);
    size_t paren = s.find('(');
    if (paren == std::string_view::npos) return std::string(s);
    std::string_view head = s.substr(0, paren);
    size_t space = head.rfind(' ');
    if (space != std::string_view::npos) head = head.substr(space + 1);
    while (!head.empty() && (head.front() == '*' || head.front() == '&')) head.remove_prefix(1);
    return std::string(head);
}

void PLNLog(int level, const std::string& function, const std::string& text) {
    kestros::log::write(level, function + ": " + text);
}

Error PLNCreateError(const std::string& function, int line, const std::string& domain, int64_t code,
                     const std::optional<Error>& underlying, Error::UserInfo userInfo,
                     std::optional<std::string> description) {
    std::string desc = description.value_or("");
    if (description) {
        userInfo[Error::kLocalizedDescriptionKey] = *description;
        if (underlying)
            PLNLog(kestros::log::kErr, function,
                   fmt::format("{}: {} ({})", line, *description, underlying->description()));
        else
            PLNLog(kestros::log::kErr, function, fmt::format("{}: {}", line, *description));
    }
    userInfo[Error::kFunctionNameKey] = function;
    userInfo[Error::kSourceFileLineKey] = int64_t(line);
    Error e(domain, code, desc, userInfo);
    if (underlying) e.setUnderlying(*underlying);
    return e;
}

Error PLNErrorWithDomainCode(const std::string& function, int line, const std::string& domain, int64_t code,
                             std::string description) {
    Error::UserInfo info;
    info[Error::kLocalizedDescriptionKey] = description;
    info[Error::kFunctionNameKey] = function;
    info[Error::kSourceFileLineKey] = int64_t(line);
    return Error(domain, code, std::move(description), std::move(info));
}

std::optional<std::string> PLNStringValue(const PLNValue* o) {
    if (!o) return std::nullopt;
    if (o->isString()) return o->stringValue();
    return o->description();
}

namespace {
// Booleans are numbers too, as a boolean object is a kind of number object.
bool isKindOf(const PLNValue& v, kestros::plist::Type type) {
    return v.type() == type || (type == kestros::plist::Type::Number && v.isBool());
}
}  // namespace

bool PLNArrayContainsOnlyClass(const PLNValue& c, kestros::plist::Type type) {
    // A dictionary's members are its keys, which are strings; a lone value is no collection at
    // all, so it never passes as one of the class.
    if (c.isDictionary()) return c.entries().empty() || type == kestros::plist::Type::String;
    if (!c.isArray()) return false;
    for (const auto& e : c.elements())
        if (!isKindOf(e, type)) return false;
    return true;
}

bool PLNBooleanValue(const PLNValue* o, bool def) {
    if (o && (o->isNumber() || o->isBool())) return o->truthValue();
    return def;
}

std::optional<PLNValue> PLNArrayOfClass(const PLNValue* o, kestros::plist::Type type) {
    if (!o) return std::nullopt;
    if (o->isArray()) return PLNArrayContainsOnlyClass(*o, type) ? std::optional<PLNValue>(*o) : std::nullopt;
    if (isKindOf(*o, type)) return PLNValue::array({*o});
    return std::nullopt;
}

void PLNDisableCPUMonitor() {
    // Linux has no per-process CPU-usage monitor to switch off; the count is what callers rely on.
    if (gCPUMonitorHolds.fetch_add(1, std::memory_order_seq_cst) + 1 == 1) gCPUMonitorKernelCalls++;
}

void PLNRestoreCPUMonitor() {
    if (gCPUMonitorHolds.fetch_sub(1, std::memory_order_seq_cst) - 1 == 0) gCPUMonitorKernelCalls++;
}

int PLNCPUMonitorKernelCallsForTests() { return gCPUMonitorKernelCalls.load(); }

std::optional<PLNValue> PLNLoadInfoPlist(const fs::path& bundleURL, const std::optional<std::vector<std::string>>& keys) {
    const fs::path info = bundleURL / "Info.plist";
    if (PLNFileManager::defaultManager().itemDoesNotExistAtURL(info)) {
        PLN_LOG(kestros::log::kDebug, "Missing Info.plist at {}", bundleURL.string());
        return std::nullopt;
    }
    static auto* mutex = new std::mutex;
    std::lock_guard lock(*mutex);
    // Read without following a link at the file itself: a package's Info.plist is its own.
    int fd = ::open(info.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (16 << 20)) {
        if (fd >= 0) ::close(fd);
        PLN_LOG(kestros::log::kErr, "Failed to create CFBundle from URL {}", bundleURL.string());
        return std::nullopt;
    }
    std::string bytes(size_t(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    bytes.resize(got);
    auto dict = kestros::plist::decode(bytes);
    if (!dict || !dict->isDictionary()) {
        if (!keys)
            PLN_LOG(kestros::log::kErr, "CFBundleGetInfoDictionary failed for bundle {}", bundleURL.string());
        else if (!dict)
            PLN_LOG(kestros::log::kErr, "Failed to get filtered Info.plist with keys {} from bundle {}",
                    fmt::join(*keys, ", "), bundleURL.string());
        else
            PLN_LOG(kestros::log::kErr, "Object returned from _CFBundleCreateFilteredInfoPlist was not a dictionary, was type {}",
                    kestros::plist::typeName(dict->type()));
        return std::nullopt;
    }
    kestros::plist::Dictionary out;
    if (keys) {
        for (const auto& k : *keys)
            if (const PLNValue* v = dict->get(k)) out.set(k, *v);
    } else {
        out = kestros::plist::Dictionary(*dict);
        out.remove("CFBundleInfoPlistURL");
    }
    return out.freeze();
}

std::optional<std::string> PLNCreateSHA256Digest(const fs::path& url) {
    const char* path = url.c_str();
    std::string failure;
    auto readFile = [&]() -> std::optional<std::string> {
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            failure = strerror(errno);
            PLNLog(kestros::log::kErr, "_ReadFile", fmt::format("failed to open {} : {}", path, failure));
            return std::nullopt;
        }
        struct stat st;
        if (fstat(fd, &st) != 0) {
            failure = strerror(errno);
            PLNLog(kestros::log::kErr, "_ReadFile", fmt::format("failed to stat {} : {}", path, failure));
            ::close(fd);
            return std::nullopt;
        }
        const size_t total = size_t(st.st_size);
        std::vector<uint8_t> buf(std::max<size_t>(1, std::min<size_t>(total, 65536)));
        kestros::security::Hasher h(kestros::security::DigestAlgorithm::Sha256);
        size_t done = 0;
        while (done < total) {
            ssize_t n = ::read(fd, buf.data(), std::min(buf.size(), total - done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failure = strerror(errno);
                PLNLog(kestros::log::kErr, "_ReadFile", fmt::format("read failed for {} : {}", path, failure));
                ::close(fd);
                return std::nullopt;
            }
            if (n == 0) {
                failure = "short read";
                PLNLog(kestros::log::kErr, "_ReadFile", fmt::format("read failed for {}, got {} bytes", path, done));
                ::close(fd);
                return std::nullopt;
            }
            gSHA256Chunks++;
            h.update(std::span<const uint8_t>(buf.data(), size_t(n)));
            done += size_t(n);
        }
        ::close(fd);
        return kestros::security::hexEncode(h.finish());
    };
    auto digest = readFile();
    if (!digest) PLN_LOG(kestros::log::kErr, "Failed to read {} : {}", url.string(), failure);
    return digest;
}

size_t PLNSHA256ChunksReadForTests() { return gSHA256Chunks.load(); }

void PLNDispatchAsyncWithTransaction(const kestros::dispatch::QueuePtr& queue, std::function<void()> block) {
    kestros::launch::transactionBegin();
    queue->async([block = std::move(block)] {
        block();
        kestros::launch::transactionEnd();
    });
}

std::string PLNComposeCrashText(const std::optional<std::string>& threadName, const std::optional<std::string>& name,
                                const std::optional<std::string>& reason, const std::vector<std::string>& stack) {
    std::string s = "** INTERNAL ERROR: Uncaught Exception **\nException: ";
    if (threadName && !threadName->empty()) s += "<" + *threadName + "> ";
    if (name && !name->empty()) s += *name + ": ";
    if (reason) s += *reason;
    s += "\nStack:\n";
    for (size_t i = 0; i < stack.size(); i++) s += (i ? "\n" : "") + stack[i];
    return s;
}

void PLNUncaughtExceptionHandler(const std::optional<std::string>& name, const std::optional<std::string>& reason,
                                 const std::vector<std::string>& stack) {
    char buf[64] = {};
    std::optional<std::string> thread;
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0 && buf[0]) thread = std::string(buf);
    std::string text = PLNComposeCrashText(thread, name, reason, stack);
    {
        std::lock_guard lock(crashMutex());
        gCrashInfo.message.store(reinterpret_cast<uint64_t>(strdup(text.c_str())));
    }
    kestros::log::write(kestros::log::kCrit, text);
    abort();
}

const char* PLNCrashAnnotationMessage() { return reinterpret_cast<const char*>(gCrashInfo.message.load()); }
uint64_t PLNCrashAnnotationVersion() { return gCrashInfo.version; }

bool containsDotDotPathComponents(std::string_view path) {
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (path.substr(i, j - i) == "..") return true;
        i = j + 1;
    }
    return false;
}
