#pragma once
// Delta updates: a package that holds only what changed since the installed version (new files,
// BSDIFF40 patches and a manifest of commands) becomes a whole new bundle. Unchanged files are
// hard links to the installed ones, so an update costs what changed, not the size of the app.
//
// Plain functions without shared state: installations may run them at the same time. Every
// failure is logged under the name of the operation that meets it; callers get only the verdict.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace delta_update {

constexpr uint64_t kMaxManifestSize = 0x20000000;  // 512 MiB
constexpr size_t kPathBufferSize = 1024;

// A manifest mapped read-only and parsed in place.
struct ManifestStream {
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    uint64_t offset = 0;
    std::function<void()> release;  // unmaps the file; empty for a stream over memory
    ~ManifestStream();
};

struct ManifestCommand {
    char command = 0;
    char path[kPathBufferSize] = {};
    int64_t touchTime = 0;
};

enum : char {
    kCommandAdd = '+',
    kCommandRemove = '-',
    kCommandPatch = '^',
    kCommandUnchanged = '=',
    kCommandEnd = 'x',
};

// Checks the header against the installed app and leaves the stream at the first command.
// Devices: the installed app's supported devices (absent: it lists none).
bool validate_stream(ManifestStream& stream, const std::optional<std::string>& bundleVersion,
                     const std::optional<std::string>& shortVersion, const std::optional<std::string>& infoPlistDigest,
                     const std::optional<std::vector<std::string>>& supportedDevices);
std::unique_ptr<ManifestStream> open_delta_manifest(const std::string& path,
                                                    const std::optional<std::string>& bundleVersion,
                                                    const std::optional<std::string>& shortVersion,
                                                    const std::optional<std::string>& infoPlistDigest,
                                                    const std::optional<std::vector<std::string>>& supportedDevices);
bool read_next_manifest_command(ManifestStream& stream, ManifestCommand& command);
// 1 when a terminator (a line feed, or also a tab) ended at most size-1 bytes of text, else 0.
int read_string_to_terminator(ManifestStream& stream, bool tabEnds, char* buffer, size_t size);

// root/relative, which must contain no symbolic link, "." or ".." on the way; mode: what exists
// there (0: nothing).
bool make_and_check_dest_path(const std::string& canonicalRoot, const std::string& relative, std::string& out,
                              mode_t& mode);
// Resolves the parent of path and keeps its last component; a link at the result is refused.
bool realpath_parent_no_symlink(const std::string& path, std::string& out, mode_t& mode);

// Builds the new bundle inside the extracted package (newBundle, which must exist) from the
// installed bundle and the manifest's commands.
bool hardlink_copy_hierarchy(const std::string& installedBundle, const std::string& newBundle,
                             const std::string& manifestPath, const std::optional<std::string>& bundleVersion,
                             const std::optional<std::string>& shortVersion,
                             const std::optional<std::string>& infoPlistDigest,
                             const std::optional<std::vector<std::string>>& supportedDevices);

// ---- BSDIFF40 patches

// Read or write count bytes at offset: the bytes done (0 at the end of the data) or -1.
using StreamReader = std::function<ssize_t(void* buffer, size_t count, uint64_t offset)>;
using StreamWriter = std::function<ssize_t(const void* buffer, size_t count, uint64_t offset)>;

constexpr size_t kPatchBufferSize = 65536;

// One bzip2 section of a patch, decompressed from its first byte through the patch reader.
class SectionReader;
struct SectionReaderDeleter {
    void operator()(SectionReader* reader) const;
};
using SectionReaderPtr = std::unique_ptr<SectionReader, SectionReaderDeleter>;
SectionReaderPtr BZOpen(const StreamReader& patch, uint64_t offset);
// Decompressed bytes obtained (fewer once the section's stream has ended), or -1.
ssize_t BZRead(SectionReader& reader, void* buffer, size_t count);

// The patch size bounds its sections before anything is copied, and no triple may reach past the
// new size; old bytes are read piece by piece and a piece outside the old file fails short.
bool patchFile(const StreamReader& oldFile, uint64_t oldSize, const StreamReader& patch, uint64_t patchSize,
               const StreamWriter& newFile);
// 0 or -1; the new file is written from offset 0 and stays open.
int patch_file(const std::string& oldPath, const std::string& patchPath, int newFileDescriptor);

}  // namespace delta_update
