// The process's calendar data: the store file, its transactions and the change notifications.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "CalendarDatabaseInternal.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::calendar {

namespace {

// Counts the databases made in this process. The constructor ends writerID with the raised count,
// so two databases in process 412 end in "412-1" and "412-2" and do not take each other's change
// posts for their own.
std::atomic<uint64_t> gInstances{0};

// A stat that fails gives the default stamp, whose size of -1 no real file has; readLocked uses
// that to tell an absent file from an empty one.
CalFileStamp stampOf(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return CalFileStamp{};
    return CalFileStamp{st.st_dev, st.st_ino, st.st_size,
                        int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The cross-process lock of the store file: held while a writer reads, changes and replaces it.
class FileLock {
public:
    // Locks a file beside the store, not the store itself: the store is replaced at a save, and a
    // lock on the replaced file would not hold off a writer that opens the new one. Waits until
    // the lock is granted.
    explicit FileLock(const std::filesystem::path& file) {
        const auto path = file.string() + ".lock";
        // O_CLOEXEC keeps the descriptor out of programs this process starts, which would
        // otherwise keep the lock held after it is closed here. O_NOFOLLOW makes a symbolic link
        // at this path an error.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FileLock() {
        // Closing the descriptor releases the lock; the lock file itself stays on disk.
        if (fd_ >= 0) ::close(fd_);
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

std::mutex gSharedMutex;
std::once_flag gResetOnce;
// Never destroyed: the database is used until the process ends, and the notification centre it
// observes may be gone by the time static objects die.
std::shared_ptr<CalDatabase>& sharedSlot() {
    static auto* slot = new std::shared_ptr<CalDatabase>();
    return *slot;
}

}  // namespace

const CalSource* CalDatabase::State::source(std::string_view identifier) const {
    for (const auto& s : sources)
        if (s->sourceIdentifier() == identifier) return s.get();
    return nullptr;
}

// The answer points into this state's vector: keep the state alive while using it, and do not use
// it after calendars has been added to or erased from.
const std::shared_ptr<CalCalendar>* CalDatabase::State::calendar(std::string_view identifier) const {
    for (const auto& c : calendars)
        if (c->calendarIdentifier() == identifier) return &c;
    return nullptr;
}

const std::shared_ptr<CalCalendarItem>* CalDatabase::State::itemWithRow(int32_t row) const {
    for (const auto& i : items)
        if (i->objectID().rowID == row) return &i;
    return nullptr;
}

const std::shared_ptr<CalCalendarItem>* CalDatabase::State::itemWithIdentifier(std::string_view uid) const {
    for (const auto& i : items)
        if (i->uniqueIdentifier() == uid) return &i;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------

Result<bool> CalDatabase::Impl::readLocked(bool force) {
    // Needs writeMutex. The stamp is taken before the read, so a file replaced in between leaves
    // an outdated stamp behind and the next call reads again.
    const CalFileStamp now = stampOf(file);
    if (!force && now == stamp) return false;
    State fresh;
    if (now.size >= 0) {
        auto value = plist::readFile(file);
        if (!value) {
            KESTROS_LOG(log::kErr, "CalDatabase: cannot read {}: {}", file.string(), value.error().description());
            // Leaves before stamp and state are touched: readers keep the last good data, and the
            // next call tries the file again.
            return value.error();
        }
        size_t dropped = 0;
        fresh = CalDecodeState(*value, &dropped);
        if (dropped)
            KESTROS_LOG(log::kNotice, "CalDatabase: dropped {} entries that are not well formed", dropped);
    }
    stamp = now;
    auto next = std::make_shared<const State>(std::move(fresh));
    bool changed;
    {
        std::lock_guard l(stateMutex);
        // The sequence is compared first because encoding both states is costly; the full
        // comparison catches a file whose content differs under the same sequence.
        changed = !state || state->sequence != next->sequence ||
                  !(CalEncodeState(*state) == CalEncodeState(*next));
        state = std::move(next);
    }
    return changed;
}

Result<bool> CalDatabase::Impl::reloadIfChanged(bool force) {
    bool changed;
    {
        std::lock_guard w(writeMutex);
        auto r = readLocked(force);
        if (!r) return r.error();
        changed = *r;
    }
    // Posted after writeMutex is released, so a handler that runs during the post can save without
    // waiting for a lock its own thread holds.
    if (changed) notifyStores();
    return changed;
}

Status CalDatabase::Impl::transact(const std::function<Status(State&, CalChangeList&)>& mutate) {
    bool reloaded = false;
    bool wrote = false;
    Status result;
    {
        // Locks are taken in the order writeMutex, file lock, stateMutex. Keep that order;
        // snapshot() needs only the last, so readers do not wait for the disk.
        std::lock_guard w(writeMutex);
        // The calendar folder holds personal data (and the alarm engine's side table): owner only.
        if (auto st = root::createDirectories(file.parent_path(), 0700); !st)
            return Error(kCalStoreErrorDomain, kCalStoreErrorWriteFailed, st.error().description());
        FileLock lock(file);
        if (!lock.held())
            return Error(kCalStoreErrorDomain, kCalStoreErrorWriteFailed, "cannot lock the calendar store file");
        // Another writer may have saved since this process last read the file: start from its data.
        if (auto r = readLocked(false); r)
            reloaded = *r;
        else
            return Error(kCalStoreErrorDomain, kCalStoreErrorWriteFailed, r.error().description());

        // Copies the lists but shares the objects in them with the published state, so mutate has
        // to replace an object it wants changed, not edit it.
        State next = *snapshot();
        CalChangeList changes;
        if (auto st = mutate(next, changes); !st) {
            result = st;
        } else if (!changes.empty() && failSaves.load()) {
            result = Error(kCalStoreErrorDomain, kCalStoreErrorWriteFailed, "saving is switched off");
        } else if (!changes.empty()) {
            // One step for the whole transaction: its entries share a sequence number.
            ++next.sequence;
            for (auto& [kind, row] : changes) next.changes.push_back(CalChangeEntry{next.sequence, kind, row});
            // If three entries of sequence 5 lead the record and one entry too many is added, the
            // first is removed and the floor becomes 5; the loop below then removes the other two.
            // A transaction with more than 2048 changes empties the record and sets the floor to
            // its own sequence.
            while (next.changes.size() > kCalMaxChangeRecord) {
                next.changesFloor = next.changes.front().sequence;
                next.changes.pop_front();
            }
            // Drop the rest of a sequence that the trim cut in half.
            while (!next.changes.empty() && next.changes.front().sequence <= next.changesFloor)
                next.changes.pop_front();
            auto bytes = plist::encodeBinary(CalEncodeState(next));
            Status written = bytes ? root::writeFileAtomically(
                                         file, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))
                                   : Status(bytes.error());
            if (!written) {
                KESTROS_LOG(log::kErr, "CalDatabase: cannot write {}: {}", file.string(), written.error().description());
                result = Error(kCalStoreErrorDomain, kCalStoreErrorWriteFailed, written.error().description());
            } else {
                // Taken while the file lock is still held, so the next readLocked recognises this
                // write and does not load it again.
                stamp = stampOf(file);
                std::lock_guard l(stateMutex);
                // Published only after the write succeeded, so memory does not run ahead of the
                // file.
                state = std::make_shared<const State>(std::move(next));
                wrote = true;
            }
        }
    }
    // A failed mutate or write can still follow a reload of another writer's data, and the stores
    // must hear of that.
    if (reloaded || wrote) notifyStores();
    if (wrote) {
        // The writer's name travels as the object, which lets the observer set up in open() skip
        // it. A failed post is only logged because the save already stands.
        auto post = notify::DistributedCenter::defaultCenter().post(kCalDatabaseChangedNotification, writerID);
        if (!post) KESTROS_LOG(log::kNotice, "CalDatabase: cannot post the change: {}", post.error().description());
    }
    return result;
}

void CalDatabase::Impl::addStore(const std::shared_ptr<CalStore>& store) {
    std::lock_guard l(storesMutex);
    std::erase_if(stores, [](const auto& e) { return e.second.expired(); });
    // The raw pointer is only a key: removeStore can match it even when the weak pointer has
    // expired.
    stores.emplace_back(store.get(), store);
}

void CalDatabase::Impl::removeStore(const CalStore* store) {
    std::lock_guard l(storesMutex);
    std::erase_if(stores, [&](const auto& e) { return e.first == store || e.second.expired(); });
}

void CalDatabase::Impl::notifyStores() {
    // Strong references are collected under the lock and used after it, so a store lives through
    // its post and a handler may add or remove stores.
    std::vector<std::shared_ptr<CalStore>> live;
    {
        std::lock_guard l(storesMutex);
        for (auto& [raw, weak] : stores)
            if (auto s = weak.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) notify::NotificationCenter::defaultCenter().post(kCalStoreChangedNotification, s.get());
}

// ---------------------------------------------------------------------------------------------

CalDatabase::CalDatabase(std::filesystem::path file) : impl_(std::make_unique<Impl>()) {
    impl_->file = std::move(file);
    impl_->writerID = std::string(kCalDatabaseWriterObjectPrefix) + std::to_string(::getpid()) + "-" +
                      std::to_string(++gInstances);
    // An empty state from the start means snapshot() does not answer null, even when the first
    // read fails.
    impl_->state = std::make_shared<const State>();
    impl_->reloadQueue = dispatch::Queue::createSerial("com.quillon.calendar.database.reload");
}

CalDatabase::~CalDatabase() {
    if (impl_->observer) notify::DistributedCenter::defaultCenter().removeObserver(notify::ObserverToken(impl_->observer));
}

std::shared_ptr<CalDatabase> CalDatabase::open(std::filesystem::path file) {
    auto db = std::shared_ptr<CalDatabase>(new CalDatabase(std::move(file)));
    db->impl_->self = db;
    // Forced, because the initial stamp equals that of an absent file. After a failure the stamp
    // stays unset, so a later transact reads again and refuses to save over a file it still cannot
    // read.
    if (auto r = db->impl_->reloadIfChanged(true); !r)
        KESTROS_LOG(log::kErr, "CalDatabase: starting empty: {}", r.error().description());
    // The observer holds the database weakly; a strong reference would keep it alive and its
    // destructor, which removes the observer, would not run.
    std::weak_ptr<CalDatabase> weak = db;
    const std::string me = db->impl_->writerID;
    auto token = notify::DistributedCenter::defaultCenter().addObserver(
        kCalDatabaseChangedNotification, std::nullopt, db->impl_->reloadQueue,
        [weak, me](const notify::DistributedNotification& n) {
            // Our own saves are already in memory.
            if (n.object && *n.object == me) return;
            if (auto strong = weak.lock()) {
                if (auto r = strong->impl_->reloadIfChanged(false); !r)
                    KESTROS_LOG(log::kErr, "CalDatabase: reload failed: {}", r.error().description());
            }
        });
    if (token)
        db->impl_->observer = token->id();
    else
        KESTROS_LOG(log::kNotice, "CalDatabase: not observing other writers: {}", token.error().description());
    return db;
}

std::shared_ptr<CalDatabase> CalDatabase::shared() {
    std::call_once(gResetOnce, [] { registerSingletonReset([] { resetSharedForTesting(); }); });
    std::lock_guard l(gSharedMutex);
    // Opened under the mutex, so threads that ask first at the same time get the same database.
    if (!sharedSlot()) sharedSlot() = open(root::path(kCalendarStoreFile));
    return sharedSlot();
}

void CalDatabase::resetSharedForTesting() {
    // Declared outside the block so that a last reference is dropped, and the database destroyed,
    // after the mutex is released.
    std::shared_ptr<CalDatabase> old;
    {
        std::lock_guard l(gSharedMutex);
        old = std::move(sharedSlot());
    }
}

const std::filesystem::path& CalDatabase::path() const {
    return impl_->file;
}

int32_t CalDatabase::sequenceNumber() const {
    return impl_->snapshot()->sequence;
}

Status CalDatabase::reload() {
    auto r = impl_->reloadIfChanged(true);
    if (!r) return r.error();
    return Status();
}

void CalDatabase::setFailsSavesForTesting(bool fail) {
    impl_->failSaves = fail;
}

Status CalDatabase::beginMultiSave() {
    return notify::DistributedCenter::defaultCenter().post(kCalSyncClientBeginningMultiSaveNotification);
}

Status CalDatabase::endMultiSave() {
    return notify::DistributedCenter::defaultCenter().post(kCalSyncClientFinishedMultiSaveNotification);
}

Status CalDatabase::postOccurrenceCacheChanged() {
    return notify::DistributedCenter::defaultCenter().post(kCalEventOccurrenceCacheChangedNotification);
}

plist::Value CalDatabase::value() const {
    return CalEncodeState(*impl_->snapshot());
}

}  // namespace kestros::calendar
