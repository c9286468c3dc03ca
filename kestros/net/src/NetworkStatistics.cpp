// The device-wide delivery of the kernel's system-information counters: the last delivery is a
// file under the device root, and a notification tells every process that listens to read it.
// Each delivery is also kept, numbered, in a journal beside it: deliveries posted faster than a
// listener reads would otherwise replace one another before it reads the file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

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

struct Listener {
    std::mutex mutex;
    int token = notify::NOTIFY_TOKEN_INVALID;
    dispatch::QueuePtr queue;
    // Under the mutex, on the listener's queue.
    uint64_t lastJournalEntry = 0;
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
            made->lastDelivered.clear();
        });
        return made;
    }();
    return *l;
}

std::optional<std::vector<uint8_t>> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The numbered entries of the journal, oldest first; other names (a writer's temporary file) are
// not entries.
std::vector<uint64_t> journalEntries() {
    std::vector<uint64_t> entries;
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(root::path(kSystemInformationJournal), ec)) {
        const std::string name = item.path().filename().string();
        constexpr std::string_view kSuffix = ".plist";
        if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
        uint64_t number = 0;
        const char* end = name.data() + name.size() - kSuffix.size();
        auto [at, error] = std::from_chars(name.data(), end, number);
        if (error == std::errc() && at == end) entries.push_back(number);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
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

// On the listener's queue. Every journal entry not yet delivered goes out in order; a notice with
// none new is a file written without the journal, unless it is the delivery just made from it.
void readAndDeliver() {
    Listener& l = listener();
    std::lock_guard lock(l.mutex);
    bool fromJournal = false;
    for (uint64_t number : journalEntries()) {
        if (number <= l.lastJournalEntry) continue;
        l.lastJournalEntry = number;
        const auto path = journalEntryPath(number);
        auto bytes = readBytes(path);
        if (!bytes) continue;  // removed by a poster meanwhile: too old to matter
        fromJournal = true;
        deliverBytes(*bytes, path);
        l.lastDelivered = std::move(*bytes);
    }
    if (fromJournal) return;
    auto path = root::path(kSystemInformationFile);
    auto bytes = readBytes(path);
    if (!bytes) {
        KESTROS_LOG(log::kErr, "system information was posted but {} cannot be read", path.string());
        return;
    }
    if (*bytes == l.lastDelivered) return;
    deliverBytes(*bytes, path);
    l.lastDelivered = std::move(*bytes);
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
    const auto value = plist::Value::dictionary(std::move(entries));
    auto path = root::path(kSystemInformationFile);
    const auto journal = root::path(kSystemInformationJournal);
    if (!root::createDirectories(journal, 01777).ok()) return false;
    {
        // Posters of every process number their entries under this lock.
        const auto lockPath = journal / ".lock";
        int lock = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, detail::kSharedFileMode);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
            if (lock >= 0) ::close(lock);
            KESTROS_LOG(log::kErr, "cannot lock the system information journal {}", lockPath.string());
            return false;
        }
        // Whatever the creator's umask, posters running as other users open it too.
        (void)::fchmod(lock, detail::kSharedFileMode);
        const auto existing = journalEntries();
        const uint64_t number = existing.empty() ? 1 : existing.back() + 1;
        auto written = detail::writeSharedFile(journalEntryPath(number), value, plist::Format::Xml);
        if (written.ok()) written = detail::writeSharedFile(path, value, plist::Format::Xml);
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
    {
        std::lock_guard lock(l.mutex);
        if (l.token != notify::NOTIFY_TOKEN_INVALID) return;
        l.queue = dispatch::Queue::createSerial("com.quillon.net.system-information");
    }
    // Deliveries journalled before this process listens are not heard; a notice that comes for one
    // of them reads the file.
    const auto entries = journalEntries();
    l.queue->async([last = entries.empty() ? uint64_t(0) : entries.back()] {
        Listener& on = listener();
        std::lock_guard lock(on.mutex);
        on.lastJournalEntry = std::max(on.lastJournalEntry, last);
    });
    int token = notify::NOTIFY_TOKEN_INVALID;
    uint32_t status = notify::notify_register_dispatch(kSystemInformationNotifyKey, &token, l.queue,
                                                       [](int) { readAndDeliver(); });
    std::lock_guard lock(l.mutex);
    if (status != notify::NOTIFY_STATUS_OK) {
        KESTROS_LOG(log::kErr, "cannot listen for system information: {}", status);
        return;
    }
    l.token = token;
}

}  // namespace kestros::net
