// The device-wide delivery of the kernel's system-information counters: the last delivery is a
// file under the device root, and a notification tells every process that listens to read it.
// Each delivery is also kept, numbered, in a journal beside it: deliveries posted faster than a
// listener reads would otherwise replace one another before it reads the file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/net/NetworkStatistics.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "SharedFiles.h"

namespace kestros::net {

namespace {

// Beside the route table in the root's sticky, world-writable /tmp, so any program may deliver.
constexpr const char* kSystemInformationFile = "/tmp/net/system-information.plist";

constexpr const char* kSystemInformationJournal = "/tmp/net/system-information.d";
// Enough for any burst a listener has not read yet; older deliveries are removed by the poster.
constexpr uint64_t kJournalKept = 64;
// Far beyond any real count of posts, and far from the wrap of the number.
constexpr uint64_t kJournalLastNumber = 999'999'999'999'999;
// A program that holds the journal's lock for good must not hold every post with it.
constexpr int kLockTries = 100;
constexpr auto kLockRetry = std::chrono::milliseconds(10);

struct Listener {
    std::mutex mutex;
    int token = notify::NOTIFY_TOKEN_INVALID;
    dispatch::QueuePtr queue;
    // Under the mutex, on the listener's queue.
    uint64_t lastJournalEntry = 0;
    // The journal could not be listed when listening started: no starting number yet.
    bool startPending = false;
    // The last delivery read from the file alone (no journal).
    std::vector<uint8_t> lastDelivered;
};

// Leaked: a delivery may still be queued while the process exits.
Listener& listener() {
    static auto* l = [] {
        auto* made = new Listener;
        registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->token = notify::NOTIFY_TOKEN_INVALID;
            made->queue.reset();
            made->lastJournalEntry = 0;
            made->startPending = false;
            made->lastDelivered.clear();
        });
        return made;
    }();
    return *l;
}

// Deliveries are a few kilobytes; a bigger file is not one, and posters refuse to write it.
constexpr off_t kMaxDeliveryBytes = 1024 * 1024;

enum class Read { kOk, kMissing, kRefused };

// Any program may put a name in these folders: a link is not followed, a FIFO not waited on, and
// a file that is not a plain one of delivery size is refused with a log line.
Read readDelivery(const std::filesystem::path& path, std::vector<uint8_t>& bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return Read::kMissing;
        KESTROS_LOG(log::kErr, "cannot read the system information {}: {}: dropped", path.string(),
                    std::strerror(errno));
        return Read::kRefused;
    }
    struct stat st {};
    const bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxDeliveryBytes;
    size_t got = 0;
    if (plain) {
        bytes.resize(size_t(st.st_size));
        while (got < bytes.size()) {
            ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, off_t(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
        bytes.resize(got);
    }
    ::close(fd);
    if (!plain) {
        KESTROS_LOG(log::kErr, "the system information {} is not a plain file of at most {} bytes: dropped",
                    path.string(), kMaxDeliveryBytes);
        return Read::kRefused;
    }
    return Read::kOk;
}

std::mutex& listingHookMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::function<std::optional<std::vector<std::string>>()>& listingHook() {
    static auto* h = new std::function<std::optional<std::vector<std::string>>()>;
    return *h;
}

// Anyone may plant names in the shared folder, and nobody removes them: each is reported once per
// process, not at every listing. Bounded, so planted names cannot grow it either.
constexpr size_t kReportedNamesKept = 256;
constexpr size_t kListedNamesKept = 4096;

struct Reported {
    std::mutex mutex;
    std::set<std::string> names;
};

Reported& reported() {
    static auto* r = [] {
        auto* made = new Reported;
        registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->names.clear();
        });
        return made;
    }();
    return *r;
}

// True the first time a name is reported; once the set is full, nothing more is.
bool firstReport(const std::string& name) {
    Reported& r = reported();
    std::lock_guard lock(r.mutex);
    if (r.names.size() >= kReportedNamesKept) return false;
    return r.names.insert(name).second;
}

// The folder's names, at most kListedNamesKept of them; nothing when it cannot be listed. A journal
// that is not there yet is an empty one, but a folder that cannot be read is not: taken for empty,
// a listener would read the file alone and a poster number from 1 into an entry nobody reads.
std::optional<std::vector<std::string>> journalNames() {
    std::function<std::optional<std::vector<std::string>>()> hook;
    {
        std::lock_guard lock(listingHookMutex());
        hook = listingHook();
    }
    const auto folder = root::path(kSystemInformationJournal);
    std::vector<std::string> names;
    std::error_code ec;
    bool capped = false;
    if (hook) {
        auto listed = hook();
        if (!listed) ec = std::make_error_code(std::errc::too_many_files_open);
        else names = std::move(*listed);
        if (names.size() > kListedNamesKept) {
            names.resize(kListedNamesKept);
            capped = true;
        }
    } else {
        // Not the range-for: its increment throws on a read error, and nothing on a listener's
        // queue would catch it.
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (names.size() == kListedNamesKept) {
                capped = true;
                break;
            }
            names.push_back(it->path().filename().string());
        }
        if (ec == std::errc::no_such_file_or_directory && names.empty()) return names;
    }
    if (ec) {
        KESTROS_LOG(log::kErr, "cannot list the system information journal {}: {}", folder.string(), ec.message());
        return std::nullopt;
    }
    // "/" is no file's name, so it stands for the bound itself.
    if (capped && firstReport("/"))
        KESTROS_LOG(log::kErr, "the system information journal {} holds more than {} names: the rest are not read",
                    folder.string(), kListedNamesKept);
    return names;
}

// The numbered entries of the journal, oldest first; nothing when it cannot be listed. Other names
// (a writer's temporary file) are not entries; nor is a number written another way or out of
// range, which another program may have put there to make the numbering wrap or stall.
//
// Posters number on from the newest entry, so a name another program puts far above the others
// would move every later post (and every listener) there, up to the last number. Posters number
// one after another and remove the oldest, so their entries lie together: the journal is the
// largest group of names each at most kJournalKept above the one before (the lower group on a
// tie), and a group that reaches the last number is not one, as it cannot take another post.
// Names outside it are ignored, and are not ours to remove in the shared folder.
std::optional<std::vector<uint64_t>> journalEntries() {
    const auto names = journalNames();
    if (!names) return std::nullopt;
    std::vector<uint64_t> entries;
    for (const std::string& name : *names) {
        constexpr std::string_view kSuffix = ".plist";
        if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
        uint64_t number = 0;
        const char* end = name.data() + name.size() - kSuffix.size();
        auto [at, error] = std::from_chars(name.data(), end, number);
        if (error == std::errc() && at == end && number >= 1 && number <= kJournalLastNumber &&
            std::to_string(number).size() == size_t(end - name.data())) {
            entries.push_back(number);
        } else if (error == std::errc() && at == end && firstReport(name)) {
            KESTROS_LOG(log::kErr, "the system information journal entry {} has no number in range: ignored", name);
        }
    }
    std::sort(entries.begin(), entries.end());
    size_t first = 0, last = 0;
    for (size_t begin = 0; begin < entries.size();) {
        size_t end = begin + 1;
        while (end < entries.size() && entries[end] - entries[end - 1] <= kJournalKept) ++end;
        if (entries[end - 1] < kJournalLastNumber && end - begin > last - first) {
            first = begin;
            last = end;
        }
        begin = end;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i >= first && i < last) continue;
        const std::string name = std::to_string(entries[i]) + ".plist";
        if (firstReport(name))
            KESTROS_LOG(log::kErr, "the system information journal entry {} lies far from the others: ignored", name);
    }
    return std::vector<uint64_t>(entries.begin() + ptrdiff_t(first), entries.begin() + ptrdiff_t(last));
}

std::filesystem::path journalEntryPath(uint64_t number) {
    return root::path(kSystemInformationJournal) / (std::to_string(number) + ".plist");
}

void deliverBytes(const std::vector<uint8_t>& bytes, const std::filesystem::path& path) {
    auto counters = parseSystemInformation(bytes);
    if (!counters) {
        KESTROS_LOG(log::kErr, "the system information in {} is not a dictionary: dropped", path.string());
        return;
    }
    SimulatedNetwork::shared().deliverSystemInformation(*counters);
}

// On the listener's queue. Every journal entry not yet delivered goes out in order, once. The file
// alone is read only while there is no journal: a program that writes it without one.
void readAndDeliver() {
    Listener& l = listener();
    std::lock_guard lock(l.mutex);
    bool journalled = false;
    uint64_t dropped = 0;
    // Numbers not there when read. A poster removes an entry only once kJournalKept newer ones
    // follow it; a number missing with fewer above it was never posted (numbering went on from a
    // name another program put there), so it is not a delivery lost.
    std::vector<uint64_t> missing;
    for (;;) {
        const auto listed = journalEntries();
        // Logged; this pass is over, and the next notice reads the journal again.
        if (!listed) return;
        const auto& entries = *listed;
        if (l.startPending && !entries.empty()) {
            // The journal could not be listed when listening started: the newest entry is the
            // delivery whose notice brought this pass.
            l.lastJournalEntry = entries.back() - 1;
        }
        l.startPending = false;
        if (entries.empty()) break;
        journalled = true;
        const uint64_t newest = entries.back();
        for (uint64_t number : missing)
            if (number + kJournalKept <= newest) ++dropped;
        missing.clear();
        // Posters number on from the newest entry, so a journal whose newest is older than the
        // last one read was emptied and started again: everything in it is new.
        if (newest < l.lastJournalEntry) {
            KESTROS_LOG(log::kInfo, "the system information journal started again at {} after {}: reading it anew",
                        entries.front(), l.lastJournalEntry);
            l.lastJournalEntry = 0;
        }
        if (newest == l.lastJournalEntry) break;
        // Posters keep only the newest entries; the ones before them are gone unread.
        if (newest - l.lastJournalEntry > kJournalKept) {
            dropped += newest - kJournalKept - l.lastJournalEntry;
            l.lastJournalEntry = newest - kJournalKept;
        }
        // By number, not from the listing: a listing may miss a name made while it ran. Posters
        // number in order, so each entry up to the newest listed was made before that listing.
        for (uint64_t number = l.lastJournalEntry + 1; number <= newest; ++number) {
            l.lastJournalEntry = number;
            const auto path = journalEntryPath(number);
            std::vector<uint8_t> bytes;
            switch (readDelivery(path, bytes)) {
                case Read::kOk: deliverBytes(bytes, path); break;
                case Read::kMissing: missing.push_back(number); break;
                case Read::kRefused: break;
            }
        }
    }
    if (dropped > 0)
        KESTROS_LOG(log::kErr, "{} system information deliveries were removed before this process read them: dropped",
                    dropped);
    if (journalled) return;
    auto path = root::path(kSystemInformationFile);
    std::vector<uint8_t> bytes;
    const Read read = readDelivery(path, bytes);
    if (read == Read::kMissing)
        KESTROS_LOG(log::kErr, "system information was posted but {} cannot be read", path.string());
    if (read != Read::kOk || bytes == l.lastDelivered) return;
    deliverBytes(bytes, path);
    l.lastDelivered = std::move(bytes);
}

}  // namespace

std::optional<SystemInformation> parseSystemInformation(const std::vector<uint8_t>& fileBytes) {
    auto value = plist::decode(std::span<const uint8_t>(fileBytes.data(), fileBytes.size()));
    if (!value.ok() || !value.value().isDictionary()) return std::nullopt;
    SystemInformation counters;
    for (auto& [key, entry] : value.value().entries()) {
        int64_t number = 0;
        auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), number);
        if (ec != std::errc() || end != key.data() + key.size()) {
            KESTROS_LOG(log::kInfo, "system information: counter \"{}\" is not a number: skipped", key);
            continue;
        }
        if (entry.isBool()) {
            counters[number] = entry.boolValue() ? 1 : 0;
        } else if (entry.isNumber() && !plist::isFloatKind(entry.numberKind()) &&
                   (plist::isUnsignedKind(entry.numberKind()) || entry.asInt64() >= 0)) {
            counters[number] = entry.asUInt64();
        } else {
            KESTROS_LOG(log::kInfo, "system information: counter {} has no count: skipped", number);
        }
    }
    return counters;
}

bool postSystemInformation(const SystemInformation& counters) {
    std::vector<plist::Entry> entries;
    for (auto& [number, count] : counters) entries.emplace_back(std::to_string(number), plist::Value::integer(count));
    const auto encoded = plist::encode(plist::Value::dictionary(std::move(entries)), plist::Format::Xml);
    if (!encoded || encoded->size() > size_t(kMaxDeliveryBytes)) {
        KESTROS_LOG(log::kErr, "cannot write the system information: {}",
                    encoded ? "too large for a delivery" : encoded.error().description());
        return false;
    }
    const std::string_view value(reinterpret_cast<const char*>(encoded->data()), encoded->size());
    auto path = root::path(kSystemInformationFile);
    const auto journal = root::path(kSystemInformationJournal);
    if (!root::createDirectories(journal, 01777).ok()) return false;
    {
        // Posters of every process number their entries under this lock. Another program may have
        // put a link or a FIFO there: neither is followed nor waited on.
        const auto lockPath = journal / ".lock";
        int lock = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                          detail::kSharedFileMode);
        struct stat st {};
        int error = 0;
        if (lock < 0 || ::fstat(lock, &st) != 0) error = errno;
        else if (!S_ISREG(st.st_mode)) error = EINVAL;
        for (int tries = 1; error == 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0; ++tries) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || tries >= kLockTries) error = errno;
            else std::this_thread::sleep_for(kLockRetry);
        }
        if (error != 0) {
            if (lock >= 0) ::close(lock);
            if (error == EWOULDBLOCK)
                KESTROS_LOG(log::kErr, "cannot lock the system information journal {}: another program holds it",
                            lockPath.string());
            else
                KESTROS_LOG(log::kErr, "cannot lock the system information journal {}: {}", lockPath.string(),
                            std::strerror(error));
            return false;
        }
        // Whatever the creator's umask, posters running as other users open it too.
        (void)::fchmod(lock, detail::kSharedFileMode);
        const auto listed = journalEntries();
        if (!listed) {
            ::close(lock);
            return false;
        }
        const auto& existing = *listed;
        const uint64_t number = existing.empty() ? 1 : existing.back() + 1;
        // The entry last: listeners deliver entries, so a post that fails leaves none for them.
        auto written = detail::writeSharedFile(path, value);
        if (written.ok()) written = detail::writeSharedFile(journalEntryPath(number), value);
        if (written.ok())
            for (uint64_t old : existing)
                if (old + kJournalKept <= number) {
                    std::error_code ec;
                    std::filesystem::remove(journalEntryPath(old), ec);
                }
        ::close(lock);
        if (!written.ok()) {
            KESTROS_LOG(log::kErr, "cannot write the system information: {}", written.error().description());
            return false;
        }
    }
    notify::notify_post(kSystemInformationNotifyKey);
    return true;
}

void listenForSystemInformation() {
    Listener& l = listener();
    // Held from the check to the starting number: two first listeners would both register, and a
    // notice must not be read before the starting number is set (it waits for the mutex).
    std::lock_guard lock(l.mutex);
    if (l.token != notify::NOTIFY_TOKEN_INVALID) return;
    auto queue = dispatch::Queue::createSerial("com.quillon.net.system-information");
    int token = notify::NOTIFY_TOKEN_INVALID;
    uint32_t status = notify::notify_register_dispatch(kSystemInformationNotifyKey, &token, queue,
                                                       [](int) { readAndDeliver(); });
    if (status != notify::NOTIFY_STATUS_OK) {
        KESTROS_LOG(log::kErr, "cannot listen for system information: {}", status);
        return;
    }
    l.queue = std::move(queue);
    l.token = token;
    // Deliveries journalled before this process listens are not heard. The starting number is
    // taken after registering, so a delivery it does not hold brings a notice of its own.
    const auto entries = journalEntries();
    l.lastJournalEntry = entries && !entries->empty() ? entries->back() : 0;
    l.startPending = !entries;
}

void setSystemInformationJournalListingForTesting(std::function<std::optional<std::vector<std::string>>()> list) {
    std::lock_guard lock(listingHookMutex());
    listingHook() = std::move(list);
}

}  // namespace kestros::net
