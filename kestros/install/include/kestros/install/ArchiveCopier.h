#pragma once
// The archive copier: extracts a zip archive (stored or deflated entries) into a folder. Only
// plain files and folders are made; an entry with an absolute name, a ".." component, a
// backslash or NUL, or a link is refused, and so is the whole archive then. Sizes are capped,
// so a small archive cannot fill the disk. Extended attributes and resource forks have no
// place on this system; their options are kept and ignored.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::install {

inline constexpr char kArchiveErrorDomain[] = "kestros.install.archive";
enum ArchiveError : int64_t {
    kArchiveMalformed = 1,   // not a zip archive, or a broken one
    kArchiveUnsafeEntry = 2, // a name or entry type that could leave the folder
    kArchiveTooLarge = 3,    // an entry or the whole archive above its cap
    kArchiveUnsupported = 4, // encryption or a compression method other than store and deflate
    kArchiveIo = 5,          // the folder could not be written
};

struct ArchiveOptions {
    bool extractZip = true;
    bool copyExtendedAttributes = true;  // ignored
    bool copyResources = true;           // ignored
    uint64_t maxEntryBytes = uint64_t(64) << 20;
    uint64_t maxTotalBytes = uint64_t(256) << 20;
    size_t maxEntries = 10000;
};

struct ArchiveEntry {
    std::string name;
    bool directory = false;
    std::vector<uint8_t> data;
};

// Parses the archive and inflates every entry, checking names and sizes; nothing is written.
Result<std::vector<ArchiveEntry>> readZip(std::span<const uint8_t> archive, const ArchiveOptions& options = {});

// Told of each failure as it happens, before copy() returns it (each may be empty).
struct ArchiveCallbacks {
    std::function<void(const std::string& message)> fatalError;              // the archive itself is bad
    std::function<void(int error, const std::string& path)> fileError;       // the archive file cannot be read
    std::function<void(int error, const std::string& path)> fatalFileError;  // an entry cannot be written
    std::function<void(const std::string& path)> fileConflict;               // an entry's place is taken
};

class ArchiveCopier {
public:
    explicit ArchiveCopier(ArchiveOptions options = {}, ArchiveCallbacks callbacks = {})
        : options_(options), callbacks_(std::move(callbacks)) {}
    // Extracts the archive at source into destination, an existing folder. On failure what was
    // written so far is removed again.
    Status copy(const std::filesystem::path& source, const std::filesystem::path& destination) const;

private:
    ArchiveOptions options_;
    ArchiveCallbacks callbacks_;
};

// Builds a zip archive, its entries deflated or stored (tests and tools).
std::vector<uint8_t> makeZip(const std::vector<ArchiveEntry>& entries, bool deflated = true);

}  // namespace kestros::install
