#include "kestros/metrics/CrashReports.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "kestros/root/Root.h"

namespace kestros::metrics {

namespace {
// The list is what a program reads at once; a flooded folder gives its oldest logs rather than all.
constexpr size_t kMaxListed = 10000;
// Entries looked at in one listing: a folder beyond this is cut, not read without end.
constexpr size_t kMaxScanned = 1000000;
std::atomic<size_t> maxListed{kMaxListed};

struct Found {
    struct timespec mtime;
    std::string name;
};

// Oldest first: modification time, then name.
bool older(const Found& a, const Found& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
    if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec < b.mtime.tv_nsec;
    return a.name < b.name;
}
}  // namespace

void setMaxCrashLogsListedForTesting(size_t max) { maxListed = max == 0 ? kMaxListed : max; }

std::vector<std::filesystem::path> crashLogsAwaitingSubmission() {
    const std::filesystem::path folder = root::path(kCrashReportsPath);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return {};
    const size_t limit = maxListed;
    // A heap with the newest kept log on top: a log older than it takes its place, so the folder's
    // listing order does not decide which logs are kept.
    std::vector<Found> kept;
    size_t scanned = 0;
    while (dirent* e = ::readdir(dir)) {
        if (++scanned > kMaxScanned) break;
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::lstat((folder / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        Found f{st.st_mtim, name};
        if (kept.size() < limit) {
            kept.push_back(std::move(f));
            std::push_heap(kept.begin(), kept.end(), older);
        } else if (older(f, kept.front())) {
            std::pop_heap(kept.begin(), kept.end(), older);
            kept.back() = std::move(f);
            std::push_heap(kept.begin(), kept.end(), older);
        }
    }
    ::closedir(dir);
    std::sort_heap(kept.begin(), kept.end(), older);
    std::vector<std::filesystem::path> paths;
    paths.reserve(kept.size());
    for (const Found& f : kept) paths.push_back(folder / f.name);
    return paths;
}

}  // namespace kestros::metrics
