#include "kestros/launch/CheckIn.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/root/Root.h"

namespace kestros::launch {

namespace {

std::mutex gMutex;
bool gParsed = false;
std::map<std::string, int> gHanded;  // "<kind>:<name>" -> fd
std::atomic<size_t> gTransactions{0};
// Exit when clean: requested once, carried out once when the count is (or falls to) zero.
std::atomic<bool> gExitWhenClean{false};
std::atomic<bool> gExitDone{false};
std::function<void()>& cleanExitHandler() {
    static auto* h = new std::function<void()>();
    return *h;
}
std::mutex gExitMutex;

void exitIfClean() {
    if (!gExitWhenClean.load() || gTransactions.load() != 0) return;
    if (gExitDone.exchange(true)) return;
    std::function<void()> handler;
    {
        std::lock_guard l(gExitMutex);
        handler = cleanExitHandler();
    }
    if (handler) handler();
    else std::exit(0);
}

std::string key(ServiceKind kind, std::string_view name) {
    return std::string(kindName(kind)) + ":" + std::string(name);
}

void parseLocked() {
    if (gParsed) return;
    gParsed = true;
    const char* env = std::getenv("KESTROS_LISTEN_FDS");
    if (!env) return;
    std::string_view rest(env);
    while (!rest.empty()) {
        size_t end = rest.find(';');
        std::string_view item = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        size_t eq = item.rfind('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        char* stop = nullptr;
        std::string num(item.substr(eq + 1));
        long fd = std::strtol(num.c_str(), &stop, 10);
        if (num.empty() || *stop != '\0' || fd < 0 || fd > 65535) continue;
        gHanded[std::string(item.substr(0, eq))] = int(fd);
    }
}

}  // namespace

std::string_view kindName(ServiceKind kind) { return kind == ServiceKind::Qpc ? "qpc" : "mach"; }

std::string serviceAddress(ServiceKind kind, std::string_view name) {
    std::string a(1, '\0');
    a += "k." + root::rootId() + "." + std::string(kindName(kind)) + "." + std::string(name);
    return a;
}

int checkInSocket(ServiceKind kind, std::string_view name) {
    std::lock_guard l(gMutex);
    parseLocked();
    auto it = gHanded.find(key(kind, name));
    if (it == gHanded.end()) return -1;
    int fd = it->second;
    gHanded.erase(it);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

int checkInStartMessageSocket(std::string_view machServiceName) {
    std::lock_guard l(gMutex);
    parseLocked();
    auto it = gHanded.find("mach-start:" + std::string(machServiceName));
    if (it == gHanded.end()) return -1;
    int fd = it->second;
    gHanded.erase(it);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

std::vector<uint8_t> startMessageDatagram(int32_t id) {
    // kestros::mach's wire prefix (magic "KMC1", message size, descriptor count, attachment
    // count, flags, start time) and a header with no ports and no body. No start time is stated:
    // the receiver then names no sender's start, which a start message does not need.
    const uint32_t words[] = {0x3143'4d4bu, 24, 0, 0, 0, 0,
                              /* bits */ 0, /* size */ 24, /* remote */ 0, /* local */ 0, /* voucher */ 0,
                              uint32_t(id)};
    std::vector<uint8_t> out(sizeof words);
    std::memcpy(out.data(), words, sizeof words);
    return out;
}

int listenOnService(ServiceKind kind, std::string_view name) {
    int handed = checkInSocket(kind, name);
    if (handed >= 0) return handed;
    std::string addr = serviceAddress(kind, name);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (addr.size() > sizeof(sa.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::copy(addr.begin(), addr.end(), sa.sun_path);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + addr.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd, 128) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

std::optional<std::string> jobLabel() {
    const char* env = std::getenv("KESTROS_JOB_LABEL");
    if (!env || !*env) return std::nullopt;
    return std::string(env);
}

void transactionBegin() { gTransactions.fetch_add(1, std::memory_order_relaxed); }

void transactionEnd() {
    size_t n = gTransactions.load(std::memory_order_relaxed);
    // An unbalanced end is a caller's fault; never wrap below zero.
    while (n > 0 && !gTransactions.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
    }
    if (n == 1) exitIfClean();
}

void exitWhenClean() {
    gExitWhenClean.store(true);
    exitIfClean();
}

bool exitWhenCleanRequested() { return gExitWhenClean.load(); }

void setCleanExitHandlerForTesting(std::function<void()> handler) {
    std::lock_guard l(gExitMutex);
    cleanExitHandler() = std::move(handler);
}

size_t transactionCount() { return gTransactions.load(std::memory_order_relaxed); }

void resetForTests() {
    std::lock_guard l(gMutex);
    gParsed = false;
    gHanded.clear();
    gTransactions.store(0);
    gExitWhenClean.store(false);
    gExitDone.store(false);
}

}  // namespace kestros::launch
