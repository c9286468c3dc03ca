/*
 * Builds a new bundle out of an installed one and a delta. The delta's manifest is mapped, its
 * header checked against the installed version, and its commands are then read one at a time
 * beside a sorted walk of the installed tree. Entries the manifest does not name are hard-linked,
 * or copied where linking fails; named ones are dropped, patched or kept. A patch already lies in
 * the new bundle at its file's path, and the BSDIFF40 code rebuilds the file from it and the
 * installed one. The walk and the manifest must agree in order, since only one command is held at
 * a time.
 */
#include "placerd/daemon/DeltaUpdate.h"

#include <bzlib.h>
#include <fcntl.h>
#include <fts.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "kestros/base/Strings.h"
#include "kestros/log/Log.h"
#include "placerd/daemon/PLNErrors.h"

namespace delta_update {

namespace {

constexpr int kError = kestros::log::kErr;
constexpr int kTrace = kestros::log::kDebug;

// The level is asked before the text is formatted, so trace messages cost little when they are
// off. The arguments themselves are still evaluated by the caller, including calls such as
// errorText.
template <class... T>
void say(int level, const char* operation, fmt::format_string<T...> format, T&&... args) {
    if (!kestros::log::enabled(level)) return;
    PLNLog(level, operation, fmt::format(format, std::forward<T>(args)...));
}

std::string errorText(int error) { return std::strerror(error); }

std::string octal(mode_t mode) { return fmt::format("0{:o}", unsigned(mode)); }

std::string describeList(const std::vector<std::string>& items) {
    std::string out = "(";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out + ")";
}

// The first element of path whose resolution fails, for the message of a failed realpath.
std::string failingElement(const std::string& path) {
    // Resolves ever longer prefixes until one fails. For /a/b/c with b missing, /a resolves, /a/b
    // does not, and the answer is b. The search starts one past the last slash, so the leading
    // slash yields no empty prefix. Should every prefix resolve by now, the whole path is
    // returned.
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start + 1);
        std::string prefix = path.substr(0, slash);
        if (!prefix.empty()) {
            char resolved[PATH_MAX];
            if (!::realpath(prefix.c_str(), resolved)) {
                size_t last = prefix.find_last_of('/');
                return last == std::string::npos ? prefix : prefix.substr(last + 1);
            }
        }
        if (slash == std::string::npos) break;
        start = slash;
    }
    return path;
}

// Resolves every link in path, which must exist. out is written on success only.
bool canonicalPath(const char* operation, const std::string& path, std::string& out) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        // Saved first: failingElement calls realpath again while the message is put together and
        // would overwrite errno.
        int e = errno;
        say(kError, operation, "realpath of '{}' failed at element '{}': {}", path, failingElement(path),
            errorText(e));
        return false;
    }
    out = resolved;
    return true;
}

// Succeeds only if one more byte is left after those asked for: with a single byte remaining, a
// read of one fails. The offset is compared with the length first, so the subtraction cannot wrap.
// A failed read leaves the offset where it was.
bool read_bytes(ManifestStream& stream, void* out, size_t count) {
    // A command byte is always followed by at least its path's terminator.
    if (stream.offset > stream.length || stream.length - stream.offset < count + 1) {
        say(kError, "read_bytes", "Expected to read {} bytes but stream didn't have that many", count);
        return false;
    }
    std::memcpy(out, stream.data + stream.offset, count);
    stream.offset += count;
    return true;
}

// Reads one line of names parted by single spaces and compares it with the installed app's list as
// sets: order and repeats do not matter, so "A B B" agrees with B, A. An absent list and an empty
// one count as the same, and an empty line agrees with either.
bool validate_supported_devices(ManifestStream& stream, const std::optional<std::vector<std::string>>& installed) {
    constexpr const char* op = "validate_supported_devices";
    std::vector<char> line(2048, 0);
    if (!read_string_to_terminator(stream, false, line.data(), line.size())) {
        say(kError, op, "Failed to read supported devices from stream");
        return false;
    }
    std::string text(line.data());
    const bool hasList = installed && !installed->empty();
    if (text.empty()) {
        if (!hasList) return true;
        say(kError, op, "Existing app lists supported devices but there were none in the manifest");
        return false;
    }
    // Device names are text: a line that is no UTF-8 names none.
    if (!kestros::strings::isValidUtf8(text)) {
        say(kError, op, "Failed to create patch supported devices string");
        return false;
    }
    std::vector<std::string> patchDevices;
    size_t start = 0;
    // Each space ends a name, so two spaces in a row produce an empty name between them, which
    // then has to be in the installed list like any other.
    for (;;) {
        size_t space = text.find(' ', start);
        patchDevices.push_back(text.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos) break;
        start = space + 1;
    }
    if (!hasList) {
        say(kError, op, "Target app had no supported devices but patch did: {}", describeList(patchDevices));
        return false;
    }
    // Gives the names of the first list that the second lacks, each once. It is run in both
    // directions below, because either side may have names the other does not.
    auto missingFrom = [](const std::vector<std::string>& from, const std::vector<std::string>& in) {
        std::vector<std::string> missing;
        for (auto& d : from)
            if (std::find(in.begin(), in.end(), d) == in.end() &&
                std::find(missing.begin(), missing.end(), d) == missing.end())
                missing.push_back(d);
        return missing;
    };
    if (auto missing = missingFrom(*installed, patchDevices); !missing.empty()) {
        say(kError, op, "Expected supported devices had devices that were not in patch: {}", describeList(missing));
        return false;
    }
    if (auto extra = missingFrom(patchDevices, *installed); !extra.empty()) {
        say(kError, op, "Patch listed devices that were not in expected supported devices: {}", describeList(extra));
        return false;
    }
    return true;
}

}  // namespace

// release is empty until a mapping has been handed to the stream; from then on it gives the memory
// back, so data must not be used once the stream is gone.
ManifestStream::~ManifestStream() {
    if (release) release();
}

// Returns 1 with the text terminated by a zero and the offset just past the terminator. It returns
// 0 when the data ends first or the text does not fit. size counts the closing zero: a buffer of 6
// takes five characters, and a sixth that is no terminator fails. The bytes read so far stay
// consumed on failure, so callers give the stream up.
int read_string_to_terminator(ManifestStream& stream, bool tabEnds, char* buffer, size_t size) {
    size_t used = 0;
    while (stream.offset < stream.length) {
        char c = char(stream.data[stream.offset++]);
        if (c == '\n' || (tabEnds && c == '\t')) {
            buffer[used] = 0;
            return 1;
        }
        if (used + 1 >= size) return 0;
        buffer[used++] = c;
    }
    return 0;
}

// Takes the header lines in their fixed order: magic, format version, source version, then the
// Info.plist digest from version 2 on and the supported devices from version 3 on. On success the
// offset stands at the first command, which is where read_next_manifest_command must begin.
bool validate_stream(ManifestStream& stream, const std::optional<std::string>& bundleVersion,
                     const std::optional<std::string>& shortVersion, const std::optional<std::string>& infoPlistDigest,
                     const std::optional<std::vector<std::string>>& supportedDevices) {
    constexpr const char* op = "validate_stream";
    char magic[6] = {};
    if (!read_string_to_terminator(stream, false, magic, sizeof magic)) {
        say(kError, op, "Failed to read magic");
        return false;
    }
    if (std::strcmp(magic, "zqvD") != 0) {
        say(kError, op, "Stream had invalid magic: {}", magic);
        return false;
    }
    char versionText[10] = {};
    if (!read_string_to_terminator(stream, false, versionText, sizeof versionText)) {
        say(kError, op, "Failed to read version from manifest header");
        return false;
    }
    // Text without a leading number gives 0, which the range check turns away. The buffer holds at
    // most nine characters, so the value cannot overflow a long.
    long version = std::strtol(versionText, nullptr, 10);
    if (version < 1 || version > 3) {
        say(kError, op, "Manifest had invalid version: {}; expected 1, 2, or 3", version);
        return false;
    }
    char source[512] = {};
    if (!read_string_to_terminator(stream, false, source, sizeof source)) {
        say(kError, op, "Failed to read manifest source version");
        return false;
    }
    // A missing bundle version counts as 0 and a missing short version as nothing, but the space
    // between them stays: with neither known, the expected line is a 0 followed by a space.
    const std::string v = bundleVersion.value_or("0");
    const std::string s = shortVersion.value_or("");
    std::string expected = v + " " + s;
    // A string this long could not have been read into source in full, so the comparison below
    // would have no meaning.
    if (expected.size() >= sizeof source) {
        say(kError, op, "Incoming expected source version string \"{} {}\" was too long", v, s);
        return false;
    }
    // A newline ends the manifest's line, so a version that contains one can only appear there
    // with something in its place; a space is what is compared.
    std::replace(expected.begin(), expected.end(), '\n', ' ');
    if (expected != source) {
        say(kError, op, "Got manifest for version \"{}\", but expected version \"{}\"", source, expected);
        return false;
    }
    if (version >= 2) {
        // Room for 64 characters and the closing zero; a longer line fails to read.
        char digest[65] = {};
        if (!read_string_to_terminator(stream, false, digest, sizeof digest)) {
            say(kError, op, "Failed to read stream");
            return false;
        }
        if (!infoPlistDigest) {
            say(kError, op, "expected_infoplisthash is NULL");
            return false;
        }
        // The whole line and its end must match: a digest one character short fails too.
        if (*infoPlistDigest != digest) {
            say(kError, op, "compare of info plist hash failed");
            return false;
        }
    }
    if (version >= 3 && !validate_supported_devices(stream, supportedDevices)) return false;
    return true;
}

// Returns a stream that owns the mapping and stands at its first command, or null after logging
// the reason. O_NOFOLLOW makes a link as the last element of the path fail to open.
std::unique_ptr<ManifestStream> open_delta_manifest(const std::string& path,
                                                    const std::optional<std::string>& bundleVersion,
                                                    const std::optional<std::string>& shortVersion,
                                                    const std::optional<std::string>& infoPlistDigest,
                                                    const std::optional<std::vector<std::string>>& supportedDevices) {
    constexpr const char* op = "open_delta_manifest";
    // Not blocking: a pipe put where the manifest belongs must fail, not hold the install forever.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        int e = errno;
        say(kError, op, "Could not open {}: {}", path, errorText(e));
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        say(kError, op, "Could not stat {}: {}", path, errorText(e));
        ::close(fd);
        return nullptr;
    }
    // The unsigned cast also sends a negative size into this refusal, as it becomes a huge number.
    if (uint64_t(st.st_size) > kMaxManifestSize) {
        say(kError, op, "Manifest file at {} is too big ({}); refusing to deal with it.", path,
            static_cast<long long>(st.st_size));
        ::close(fd);
        return nullptr;
    }
    const size_t length = size_t(st.st_size);
    // A length of 0 makes mmap fail, so an empty file, or a pipe that reports no size, ends in the
    // error below.
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    // Kept before the descriptor is closed, since close may change errno. The mapping stays valid
    // without the descriptor.
    int mapError = errno;
    ::close(fd);
    if (map == MAP_FAILED) {
        say(kError, op, "Failed to map file at {}; error {}", path, errorText(mapError));
        return nullptr;
    }
    // Only a hint about the order of reading, so a failure is logged and the work goes on.
    if (::madvise(map, length, MADV_SEQUENTIAL) != 0) {
        int e = errno;
        say(kError, op, "madvise failed: {}", errorText(e));
    }
    auto stream = std::unique_ptr<ManifestStream>(new (std::nothrow) ManifestStream());
    if (!stream) {
        say(kError, op, "Failed to allocate command stream object");
        ::munmap(map, length);
        return nullptr;
    }
    stream->data = static_cast<const uint8_t*>(map);
    stream->length = length;
    // From here the stream owns the mapping, and the return after a failed validation unmaps it
    // through the destructor.
    stream->release = [map, length] { ::munmap(map, length); };
    if (!validate_stream(*stream, bundleVersion, shortVersion, infoPlistDigest, supportedDevices)) {
        say(kError, op, "Invalid manifest file at {}", path);
        return nullptr;
    }
    return stream;
}

// A command is one byte with its path directly behind it, ended by a tab or a newline; the
// unchanged command carries a time as a second field. Running out of data is an error, so a
// manifest has to close with its end command. After a failure the command may be partly filled and
// must not be used.
bool read_next_manifest_command(ManifestStream& stream, ManifestCommand& command) {
    constexpr const char* op = "read_next_manifest_command";
    char byte = 0;
    if (!read_bytes(stream, &byte, 1)) {
        say(kError, op, "Failed to read command from manifest");
        return false;
    }
    // Logged as a number, because a byte that is no command may not be printable.
    const unsigned value = static_cast<unsigned char>(byte);
    switch (byte) {
        case kCommandAdd:
        case kCommandRemove:
        case kCommandPatch:
        case kCommandUnchanged:
        case kCommandEnd:
            break;
        default:
            say(kError, op, "Stream had invalid command: {}", value);
            return false;
    }
    command.command = byte;
    command.touchTime = 0;
    if (!read_string_to_terminator(stream, true, command.path, sizeof command.path)) {
        say(kError, op, "Failed to read arg1 of command {}", value);
        return false;
    }
    if (byte == kCommandUnchanged) {
        char time[25] = {};
        if (!read_string_to_terminator(stream, true, time, sizeof time)) {
            say(kError, op, "Failed to read arg2 of command {}", value);
            return false;
        }
        command.touchTime = std::strtoll(time, nullptr, 10);
        // strtoll gives 0 for text that is not a number, so 0 cannot be accepted as a time.
        if (command.touchTime == 0) {
            say(kError, op, "Invalid touch time \"{}\" found for path \"{}\"", time, command.path);
            return false;
        }
    }
    // The end command must name EOF as its path; only those first three characters are compared.
    if (byte == kCommandEnd && std::strncmp(command.path, "EOF", 3) != 0) {
        say(kError, op, "Got malformed EOF marker");
        return false;
    }
    return true;
}

// Resolves links in the parent directory but never in the last element, which may not exist yet.
// If /x links to /y, /x/new becomes /y/new. A symlink as the last element is refused. mode
// receives the full mode of what is there, or 0 when lstat finds nothing; a real entry has type
// bits, so its mode is never 0. out is written on success only.
bool realpath_parent_no_symlink(const std::string& path, std::string& out, mode_t& mode) {
    constexpr const char* op = "realpath_parent_no_symlink";
    std::string p = path;
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) {
        say(kError, op, "Failed to find parent of '{}'", p);
        return false;
    }
    std::string resolved;
    // The parent is the top directory, which has no links to resolve.
    if (slash == 0) {
        resolved = p;
    } else {
        if (!canonicalPath(op, p.substr(0, slash), resolved)) return false;
        // Keeps a parent that resolves to the top directory from giving a path with two slashes.
        if (resolved != "/") resolved += "/";
        resolved += p.substr(slash + 1);
        if (resolved.size() >= kPathBufferSize) {
            say(kError, op, "Path was too long");
            return false;
        }
    }
    struct stat st {};
    mode = 0;
    if (::lstat(resolved.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            say(kError, op, "Found symlink at destination path \"{}\"; this is not allowed.", resolved);
            return false;
        }
        mode = st.st_mode;
    }
    out = resolved;
    return true;
}

// canonicalRoot must already be resolved: the path is joined, its parent resolved, and any
// difference between the two is taken as a link that leads elsewhere. If Sub in the new bundle
// links to /other, then Sub/f resolves to /other/f and is refused. Nothing is created here, and
// mode tells the caller what already lies there, 0 for nothing.
bool make_and_check_dest_path(const std::string& canonicalRoot, const std::string& relative, std::string& out,
                              mode_t& mode) {
    constexpr const char* op = "make_and_check_dest_path";
    // The top directory itself has the empty relative path.
    std::string joined = relative.empty() ? canonicalRoot : canonicalRoot + "/" + relative;
    if (joined.size() >= kPathBufferSize) {
        say(kError, op, "Dest path '{}/{}' was too long", canonicalRoot, relative);
        return false;
    }
    std::string resolved;
    if (!realpath_parent_no_symlink(joined, resolved, mode)) {
        say(kError, op, "Failed to realpath parent of {}", joined);
        return false;
    }
    if (resolved != joined) {
        say(kError, op, "realpath'd destpath '{}' is different from non-realpath '{}'", resolved, joined);
        return false;
    }
    out = resolved;
    return true;
}

namespace {

constexpr const char* kCopy = "hardlink_copy_hierarchy";

// Orders siblings by the bytes of their names, independent of locale, and a directory's contents
// follow the directory itself. That is not the order of sorted full paths: with a directory a and
// a file a.b, the walk gives a, a/c, a.b, while a plain sort puts a.b before a/c. Manifest
// commands must come in the walk's order.
int compare_fts_entries(const FTSENT** a, const FTSENT** b) { return std::strcmp((*a)->fts_name, (*b)->fts_name); }

// Copies the text of the link, not what it points to, so relative and dangling links stay as they
// were. symlink fails if something already has the name.
bool _copy_symlink(const std::string& from, const std::string& to) {
    constexpr const char* op = "_copy_symlink";
    char target[kPathBufferSize];
    ssize_t n = ::readlink(from.c_str(), target, sizeof target);
    // A target that fills the buffer may have been cut short: the copy would lead elsewhere.
    if (n < 0 || size_t(n) >= sizeof target) {
        // A link that merely fills the buffer has set no errno, so the reason is supplied here.
        int e = n < 0 ? errno : ENAMETOOLONG;
        say(kError, op, "Can't read symlink {}: {}", from, errorText(e));
        return false;
    }
    target[n] = 0;
    say(kTrace, op, "Copying symlink {} to {}", from, to);
    if (::symlink(target, to.c_str()) != 0) {
        int e = errno;
        say(kError, op, "Can't create symlink {}: {}", to, errorText(e));
        return false;
    }
    return true;
}

// Data and every piece of metadata the file system keeps, following no link at either end.
bool copyFileWhole(const std::string& from, const std::string& to) {
    // On failure the function logs nothing itself; the caller reports errno.
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        ::close(in);
        return false;
    }
    // O_EXCL makes the copy fail if the name is taken. The mode given here is still cut by the
    // umask, which the fchmod further down makes good.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(kPatchBufferSize);
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A read of 0 is the end of the file and a success; a negative one is a failure.
            ok = n == 0;
            break;
        }
        // write may take fewer bytes than offered, so the rest of the block is offered again from
        // where it stopped.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    if (ok) {
        // Ownership needs privileges the daemon may lack; the rest must hold.
        if (::fchown(out, st.st_uid, st.st_gid) != 0) {
        }
        // Comes after the change of owner, which can clear the set-user and set-group bits.
        ok = ::fchmod(out, st.st_mode & 07777) == 0;
        ssize_t names = ::flistxattr(in, nullptr, 0);
        if (ok && names > 0) {
            std::vector<char> list(static_cast<size_t>(names));
            names = ::flistxattr(in, list.data(), list.size());
            // The list is names with a zero after each, so every step is the name's length plus
            // one: user.a and user.bc start at 0 and 7, and the list ends at 15.
            for (ssize_t i = 0; names > 0 && i < names; i += ssize_t(std::strlen(&list[size_t(i)])) + 1) {
                const char* name = &list[size_t(i)];
                ssize_t size = ::fgetxattr(in, name, nullptr, 0);
                // An attribute that cannot be read is left out of the copy without failing it. One
                // that is read but cannot be set fails the copy, unless the system forbids it or
                // does not support it.
                if (size < 0) continue;
                std::vector<char> value(static_cast<size_t>(size));
                size = ::fgetxattr(in, name, value.data(), value.size());
                if (size >= 0 && ::fsetxattr(out, name, value.data(), size_t(size), 0) != 0 && errno != EPERM &&
                    errno != ENOTSUP)
                    ok = false;
            }
        }
        // Set after the data has been written, since writing moves the modification time.
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (ok) ok = ::futimens(out, times) == 0;
    }
    // Closing may change errno, and the caller puts it in its message.
    int saved = errno;
    ::close(in);
    // A write error can surface only at close, so a failed close fails the copy.
    if (::close(out) != 0) ok = false;
    errno = saved;
    return ok;
}

// The new bundle holds the patch at the very path the finished file is to have. The result is
// written to a temporary file beside it and then renamed over the patch, so the path holds either
// the whole patch or the whole new file. The installed file is only read.
bool applyPatchCommand(const std::string& installed, const std::string& root, const std::string& relative) {
    std::string dest;
    mode_t mode = 0;
    if (!make_and_check_dest_path(root, relative, dest, mode)) {
        say(kError, kCopy, "Failed to make dest path for file {}", installed);
        return false;
    }
    // Nothing lies at the path, so there is no patch to apply.
    if (mode == 0) {
        say(kError, kCopy, "Entity does not exist at file location in dest path {}", dest);
        return false;
    }
    std::string temporary = dest + ".XXXXXX";
    if (temporary.size() >= kPathBufferSize) {
        say(kError, kCopy, "failed to make newfile path: {}.XXXXXXX", dest);
        return false;
    }
    // mkostemp replaces the X characters in place and needs a writable buffer ending in a zero;
    // the name it chose is taken back below for the rename.
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back(0);
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        say(kError, kCopy, "mktemp failed for {} : {}", temporary, errorText(e));
        return false;
    }
    temporary = name.data();
    // The order matters: the installed file is the old data, dest is the patch, and fd receives
    // the result.
    if (patch_file(installed, dest, fd) != 0) {
        say(kError, kCopy, "patch_file failed for:\n\t{}\n\t{}\n\t{}", installed, temporary, dest);
        ::close(fd);
        return false;
    }
    // mkostemp creates the file for its owner only. The permissions it gets here are those of the
    // patch file, not of the installed one.
    if (::fchmod(fd, mode & 07777) != 0) {
        int e = errno;
        say(kError, kCopy, "chmod failed for {} : {}", temporary, errorText(e));
        ::close(fd);
        return false;
    }
    ::close(fd);
    // Both names are in one directory and so on one file system, which rename needs to replace the
    // patch in a single step.
    if (::rename(temporary.c_str(), dest.c_str()) != 0) {
        int e = errno;
        say(kError, kCopy, "rename of {} to {} failed: {}", temporary, dest, errorText(e));
        return false;
    }
    return true;
}

// The C library frees a walk's root entry only once the walk has been read from, so a walk
// given up before its first entry reads that entry first.
class Walk {
public:
    explicit Walk(FTS* fts) : fts_(fts) {}
    ~Walk() {
        if (!fts_) return;
        if (!started_) ::fts_read(fts_);
        ::fts_close(fts_);
    }
    // Two copies would close the same handle twice.
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    explicit operator bool() const { return fts_ != nullptr; }
    FTS* get() const { return fts_; }
    FTSENT* read() {
        // Noted before the read, so the destructor knows the root entry has been handed over to
        // the walk and does not read again.
        started_ = true;
        return ::fts_read(fts_);
    }

private:
    FTS* fts_;
    bool started_ = false;
};

}  // namespace

// newBundle must exist beforehand and already hold what the delta ships. The walk goes over
// installedBundle alone, so entries found only in the new bundle are not visited. An entry on both
// sides is accepted when both are directories or when a command names it; otherwise the update
// fails.
bool hardlink_copy_hierarchy(const std::string& installedBundle, const std::string& newBundle,
                             const std::string& manifestPath, const std::optional<std::string>& bundleVersion,
                             const std::optional<std::string>& shortVersion,
                             const std::optional<std::string>& infoPlistDigest,
                             const std::optional<std::vector<std::string>>& supportedDevices) {
    // Trailing slashes go because relative paths are cut from the walk's paths by the length of
    // top.
    std::string top = installedBundle;
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    char* roots[] = {top.data(), nullptr};
    // Links inside the tree are reported and not followed, though top itself may be a link. The
    // walk stays on one file system and does not change the working directory, so a relative
    // installed path keeps working in the calls below.
    Walk walk(::fts_open(roots, FTS_PHYSICAL | FTS_COMFOLLOW | FTS_XDEV | FTS_NOCHDIR, compare_fts_entries));
    if (!walk) {
        int e = errno;
        say(kError, kCopy, "fts_open of {} failed: {}", top, errorText(e));
        return false;
    }
    std::string root;
    if (!canonicalPath(kCopy, newBundle, root)) return false;
    auto manifest = open_delta_manifest(manifestPath, bundleVersion, shortVersion, infoPlistDigest, supportedDevices);
    if (!manifest) {
        say(kError, kCopy, "Failed to open manifest {}", manifestPath);
        return false;
    }
    ManifestCommand command;
    if (!read_next_manifest_command(*manifest, command)) {
        say(kError, kCopy, "Failed to read first manifest command");
        return false;
    }
    // True while command still waits for its entry. A manifest that holds nothing but the end
    // command leaves it false, and the whole tree is linked.
    bool pending = command.command != kCommandEnd;

    while (FTSENT* entry = walk.read()) {
        std::string path(entry->fts_path, entry->fts_pathlen);
        std::string relative;
        // Drops top and the slash behind it: with top /apps/X, the path /apps/X/bin/x gives bin/x.
        // The top entry itself gives the empty path, and a top of / has no further slash to skip.
        if (path.size() > top.size()) relative = path.substr(top.size() + (top == "/" ? 0 : 1));
        const int kind = entry->fts_info;
        // The second visit of a directory, after its contents, is left out, so a command cannot
        // match the same directory twice.
        const bool eligible =
            kind == FTS_D || kind == FTS_F || kind == FTS_DEFAULT || kind == FTS_SL || kind == FTS_SLNONE;
        const bool matched = pending && eligible && relative == command.path;
        const char c = matched ? command.command : 0;
        if (matched) say(kTrace, kCopy, "Command '{}' with path {} matched relpath {}", c, command.path, relative);
        // An added path is dropped like a removed one: the installed entry is not carried over,
        // and whatever the new bundle holds there stays.
        const bool dropped = c == kCommandAdd || c == kCommandRemove;
        const mode_t installedMode = entry->fts_statp ? entry->fts_statp->st_mode & 07777 : 0;

        std::string dest;
        mode_t destMode = 0;
        switch (kind) {
            case FTS_D:
                if (dropped) {
                    say(kTrace, kCopy, "Skipping directory {}", path);
                    // Keeps the walk from going into the directory. Its closing visit still comes;
                    // for a removed directory the destination does not exist, the mode is 0, and
                    // that visit changes nothing.
                    if (::fts_set(walk.get(), entry, FTS_SKIP) != 0) {
                        int e = errno;
                        say(kError, kCopy, "Failed to skip directory {}: {}", path, errorText(e));
                        return false;
                    }
                    break;
                }
                if (!make_and_check_dest_path(root, relative, dest, destMode)) {
                    say(kError, kCopy, "Failed to make dest path for directory {}", path);
                    return false;
                }
                if (destMode != 0 && !S_ISDIR(destMode)) {
                    say(kError, kCopy, "Non-directory entity with mode {} exists at directory location in dest path {}",
                        octal(destMode), dest);
                    return false;
                }
                if (destMode != 0) {
                    // The owner's write bit is added while the contents are put in, as entries
                    // cannot be made in a read-only directory without privileges: an installed
                    // 0555 stands at 0755 until the closing visit.
                    if ((destMode & 07777) != (installedMode | 0200) && ::chmod(dest.c_str(), installedMode | 0200) != 0) {
                        int e = errno;
                        say(kError, kCopy, "Failed to make destination directory \"{}\" writable: {}", dest,
                            errorText(e));
                        return false;
                    }
                } else {
                    say(kTrace, kCopy, "Making directory {}", dest);
                    if (::mkdir(dest.c_str(), installedMode | 0200) != 0) {
                        int e = errno;
                        say(kError, kCopy, "mkdir of '{}' failed: {}", dest, errorText(e));
                        return false;
                    }
                }
                break;
            case FTS_DP:
                if (make_and_check_dest_path(root, relative, dest, destMode)) {
                    // All contents are in place now, so the installed mode can be set, write bit
                    // or not. This also restores bits the umask took away at mkdir: 0775 made as
                    // 0755 under a umask of 022 goes back to 0775.
                    if (S_ISDIR(destMode) && (destMode & 07777) != installedMode) {
                        say(kTrace, kCopy, "Setting final perms of {} to {}", dest, octal(installedMode));
                        if (::chmod(dest.c_str(), installedMode) != 0) {
                            int e = errno;
                            say(kError, kCopy, "chmod of '{}' failed: {}", dest, errorText(e));
                            return false;
                        }
                    } else {
                        say(kTrace, kCopy, "Skipping post-traversal directory fixup for entity type {} at path {}",
                            octal(destMode & S_IFMT), dest);
                    }
                }
                break;
            case FTS_F:
            case FTS_DEFAULT:
                if (dropped) {
                    say(kTrace, kCopy, "Skipping link creation for {}", path);
                    break;
                }
                if (c == kCommandPatch) {
                    // Leaves this case before the check for an existing entry below, since a patch
                    // has to exist at the destination.
                    if (!applyPatchCommand(path, root, relative)) return false;
                    break;
                }
                if (!make_and_check_dest_path(root, relative, dest, destMode)) {
                    say(kError, kCopy, "Failed to make dest path for file {}", path);
                    return false;
                }
                // Something shipped in the new bundle where an installed file would go must be
                // announced by a command; without one it is neither overwritten nor accepted.
                if (destMode != 0) {
                    say(kError, kCopy, "Entity with mode {} exists at file location in dest path {}", octal(destMode),
                        dest);
                    return false;
                }
                say(kTrace, kCopy, "Hardlinking {} to {}", path, dest);
                // A link shares its data and metadata with the installed file, so later code must
                // replace such a file and not write into it. Any failure to link, for example
                // because the bundles are on different file systems, leads to a full copy.
                if (::link(path.c_str(), dest.c_str()) != 0) {
                    int e = errno;
                    say(kError, kCopy, "link of {} to {} failed: {}", path, dest, errorText(e));
                    if (!copyFileWhole(path, dest)) {
                        int ce = errno;
                        say(kError, kCopy, "copyfile of {} to {} failed: {}", path, dest, errorText(ce));
                        return false;
                    }
                }
                break;
            case FTS_SL:
            case FTS_SLNONE:
                if (dropped) break;
                if (!make_and_check_dest_path(root, relative, dest, destMode)) {
                    say(kError, kCopy, "Failed to make dest path for symlink {}", path);
                    return false;
                }
                if (destMode != 0) {
                    say(kError, kCopy, "Entity with mode {} exists at symlink location in dest path {}",
                        octal(destMode), dest);
                    return false;
                }
                if (!_copy_symlink(path, dest)) {
                    say(kError, kCopy, "Failed to copy symlink {} to {}", path, dest);
                    return false;
                }
                break;
            case FTS_DNR:
            case FTS_ERR:
            case FTS_NS:
                say(kError, kCopy, "FTS in {} returned an error {} for path '{}'", kCopy, entry->fts_errno, path);
                return false;
            default:
                break;
        }
        // Read only after the entry is dealt with, because this overwrites the command it was
        // matched against. Once the end command has come, no more is read and the rest of the tree
        // is linked.
        if (matched) {
            if (!read_next_manifest_command(*manifest, command)) {
                say(kError, kCopy, "Failed to read next manifest command");
                return false;
            }
            if (command.command == kCommandEnd) {
                say(kTrace, kCopy, "Hit EOF so terminating manifest processing");
                pending = false;
            }
        }
    }
    // The waiting command names a path the walk never met, or met too early. With commands for b
    // and then a, the walk passes a while b is waiting, matches b, and ends with a left over.
    if (pending) {
        say(kError, kCopy, "Got done processing bundle but there were still commands remaining in manifest.");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// BSDIFF40

class SectionReader {
public:
    // Each reader keeps its own offset, the place in the patch its next input comes from, so three
    // of them can share one patch. inputEnded says the patch has no more bytes and ended that the
    // compressed stream is complete. The object must stay where it was made: the library ties its
    // state to the address of bz, and next_in points into input.
    StreamReader patch;
    uint64_t offset = 0;
    bz_stream bz{};
    bool opened = false;
    bool ended = false;
    bool inputEnded = false;
    char input[5000];  // as much compressed input as the library's own file reader keeps
};

void SectionReaderDeleter::operator()(SectionReader* reader) const {
    // The library's state exists only if its initialisation succeeded, and it must be released
    // before the memory that holds bz.
    if (reader->opened) BZ2_bzDecompressEnd(&reader->bz);
    delete reader;
}

// Takes only the start of the section, not its length. The end mark of the compressed stream stops
// the reading, so a block of input may run on into the next section without effect on the data
// returned. No input is read yet, so damaged data shows up first in BZRead.
SectionReaderPtr BZOpen(const StreamReader& patch, uint64_t offset) {
    SectionReaderPtr reader(new (std::nothrow) SectionReader());
    if (!reader) {
        say(kError, "BZOpen", "malloc of wrapper failed: {}\n", errorText(ENOMEM));
        return nullptr;
    }
    reader->patch = patch;
    reader->offset = offset;
    int status = BZ2_bzDecompressInit(&reader->bz, 0, 0);
    if (status != BZ_OK) {
        say(kError, "BZOpen", "BZ2_bzReadOpen failed: {}\n", status);
        return nullptr;
    }
    reader->opened = true;
    return reader;
}

// Returns count bytes, fewer when the compressed stream ends first, 0 once it has ended, and -1 on
// an error. Asked for 24 bytes with 10 left, it returns 10 and then 0. Input not used up by one
// call stays in the reader for the next.
ssize_t BZRead(SectionReader& reader, void* buffer, size_t count) {
    if (reader.ended || count == 0) return 0;
    reader.bz.next_out = static_cast<char*>(buffer);
    reader.bz.avail_out = unsigned(std::min<size_t>(count, UINT_MAX));
    for (;;) {
        // Refilled only when the last block is used up. After the input has ended, the
        // decompressor is still called, because it may hold output it has not yet delivered.
        if (reader.bz.avail_in == 0 && !reader.inputEnded) {
            ssize_t n = reader.patch(reader.input, sizeof reader.input, reader.offset);
            if (n < 0) {
                say(kError, "BZRead", "BZ2_bzRead failed: {}\n", BZ_IO_ERROR);
                return -1;
            }
            if (n == 0) reader.inputEnded = true;
            reader.offset += uint64_t(n);
            reader.bz.next_in = reader.input;
            reader.bz.avail_in = unsigned(n);
        }
        int status = BZ2_bzDecompress(&reader.bz);
        if (status == BZ_STREAM_END) {
            reader.ended = true;
            return ssize_t(count - reader.bz.avail_out);
        }
        if (status != BZ_OK) {
            say(kError, "BZRead", "BZ2_bzRead failed: {}\n", status);
            return -1;
        }
        // Tested before the end of input: a full buffer is a success even if the last input byte
        // has just been used.
        if (reader.bz.avail_out == 0) return ssize_t(count);
        // More output is wanted, no input is left and the stream has not ended, so the patch is
        // cut short.
        if (reader.bz.avail_in == 0 && reader.inputEnded) {
            say(kError, "BZRead", "BZ2_bzRead failed: {}\n", BZ_UNEXPECTED_EOF);
            return -1;
        }
    }
}

namespace {

// Starts at the highest byte and shifts down to the lowest, whatever the machine's own byte order:
// 01 02 followed by zeros gives 513.
uint64_t readLittleEndian(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Sign and magnitude: bit 63 the sign.
uint64_t signedMagnitude(const uint8_t* p) {
    // A negative value comes back as its wrap-around counterpart: magnitude 5 with the sign set
    // gives 2^64 - 5, and adding that to a position moves it back by 5.
    uint64_t v = readLittleEndian(p);
    uint64_t magnitude = v & ~(uint64_t(1) << 63);
    return (v >> 63) ? uint64_t(0) - magnitude : magnitude;
}

// The whole count unless the data ends or fails first.
ssize_t readFully(const StreamReader& reader, void* buffer, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = reader(static_cast<char*>(buffer) + done, count - done, offset + done);
        // Bytes already read are returned in place of the error, so callers compare the result
        // with the count they wanted and do not just test for -1.
        if (n < 0) return done ? ssize_t(done) : -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return ssize_t(done);
}

ssize_t readSection(SectionReader& reader, void* buffer, size_t count) { return BZRead(reader, buffer, count); }

}  // namespace

// Rebuilds the new file front to back from three compressed sections: control says how much to
// take from where, diff holds bytes to add to old ones, and extra holds bytes that are wholly new.
// True means exactly the size in the header was written; after false the new file may hold a part
// and must be thrown away.
bool patchFile(const StreamReader& oldFile, uint64_t /*oldSize*/, const StreamReader& patch, uint64_t patchSize,
               const StreamWriter& newFile) {
    constexpr const char* op = "patchFile";
    uint8_t header[32];
    ssize_t got = readFully(patch, header, sizeof header, 0);
    if (got != ssize_t(sizeof header)) {
        say(kError, op, "failed to read header: {}\n", errorText(got < 0 ? errno : EINVAL));
        return false;
    }
    if (std::memcmp(header, "BSDIFF40", 8) != 0) {
        say(kError, op, "bad magic\n");
        return false;
    }
    // The header is the magic and three 8-byte numbers. The control section starts at byte 32,
    // diff follows it, and extra takes the rest.
    const uint64_t controlLength = readLittleEndian(header + 8);
    const uint64_t diffLength = readLittleEndian(header + 16);
    const uint64_t newSize = readLittleEndian(header + 24);
    // Subtracts step by step so that huge lengths cannot wrap round in a sum. In a patch of 100
    // bytes, 68 are left after the header; a control section of 40 leaves at most 28 for diff.
    if (patchSize < 32 || controlLength > patchSize - 32 || diffLength > patchSize - 32 - controlLength) {
        say(kError, op, "corrupt patch: sections of {} and {} bytes do not fit in {} bytes\n", controlLength,
            diffLength, patchSize);
        return false;
    }

    SectionReaderPtr control = BZOpen(patch, 32);
    if (!control) {
        say(kError, op, "failed to open control region: {}\n", errorText(EINVAL));
        return false;
    }
    SectionReaderPtr diff = BZOpen(patch, 32 + controlLength);
    if (!diff) {
        say(kError, op, "failed to open diff region: {}\n", errorText(EINVAL));
        return false;
    }
    SectionReaderPtr extra = BZOpen(patch, 32 + controlLength + diffLength);
    if (!extra) {
        say(kError, op, "failed to open extra region: {}\n", errorText(EINVAL));
        return false;
    }
    std::unique_ptr<uint8_t[]> fileBuffer(new (std::nothrow) uint8_t[kPatchBufferSize]);
    if (!fileBuffer) {
        say(kError, op, "malloc of filebuf failed: {}\n", errorText(ENOMEM));
        return false;
    }
    std::unique_ptr<uint8_t[]> patchBuffer(new (std::nothrow) uint8_t[kPatchBufferSize]);
    if (!patchBuffer) {
        say(kError, op, "malloc of patchbuf failed: {}\n", errorText(ENOMEM));
        return false;
    }
    // An empty new file needs no control block and nothing is written to it.
    if (newSize == 0) return true;

    // Unsigned arithmetic wraps where the old position goes negative; it is read as signed.
    uint64_t oldPosition = 0;
    uint64_t newPosition = 0;
    for (;;) {
        // One block holds the bytes to add to old data, the bytes to copy from extra, and how far
        // to move in the old file afterwards. With a new size of 10, the block 6, 4, -2 combines
        // six old bytes with diff, appends four from extra, and moves the old position from 6 to
        // 4.
        uint8_t triple[24];
        if (readSection(*control, triple, sizeof triple) != ssize_t(sizeof triple)) {
            say(kError, op, "failed to read control block\n");
            return false;
        }
        uint64_t add = readLittleEndian(triple);
        uint64_t copy = readLittleEndian(triple + 8);
        const uint64_t seek = signedMagnitude(triple + 16);
        // newPosition never passes newSize, and add is checked before it is subtracted, so neither
        // difference wraps. At 6 of 10 bytes, an add of 3 leaves room for a copy of 1. A count
        // with its sign bit set reads as a huge number and is refused here.
        if (add > newSize - newPosition || copy > newSize - newPosition - add) {
            say(kError, op, "corrupt patch: control block of {} and {} bytes at {} exceeds the new size {}\n", add,
                copy, newPosition, newSize);
            return false;
        }
        // Old bytes outside the file are never taken as zero: the piece that reaches past the end
        // (or starts before the beginning) comes back short and names the count it got.
        while (add != 0) {
            const size_t n = size_t(std::min<uint64_t>(add, kPatchBufferSize));
            ssize_t r = readFully(oldFile, fileBuffer.get(), n, oldPosition);
            if (r != ssize_t(n)) {
                say(kError, op, "read {} from orig file, expected {}\n", r, n);
                return false;
            }
            r = readSection(*diff, patchBuffer.get(), n);
            if (r != ssize_t(n)) {
                say(kError, op, "read {} from diff sect, expected {}\n", r, n);
                return false;
            }
            // The sum is kept to one byte, so FF plus 02 gives 01, and a difference of 0 keeps the
            // old byte.
            for (size_t i = 0; i < n; ++i) patchBuffer[i] = uint8_t(patchBuffer[i] + fileBuffer[i]);
            ssize_t w = newFile(patchBuffer.get(), n, newPosition);
            if (w != ssize_t(n)) {
                say(kError, op, "wrote {} to new file, expected {}\n", w, n);
                return false;
            }
            oldPosition += n;
            newPosition += n;
            add -= n;
        }
        // These bytes have no counterpart in the old file, so the old position stays put.
        while (copy != 0) {
            const size_t n = size_t(std::min<uint64_t>(copy, kPatchBufferSize));
            ssize_t r = readSection(*extra, patchBuffer.get(), n);
            if (r != ssize_t(n)) {
                say(kError, op, "read {} from extra sect, expected {}\n", r, n);
                return false;
            }
            ssize_t w = newFile(patchBuffer.get(), n, newPosition);
            if (w != ssize_t(n)) {
                say(kError, op, "wrote {} to new file, expected {}\n", w, n);
                return false;
            }
            newPosition += n;
            copy -= n;
        }
        // May leave a position before the start of the old file. That fails only if a later block
        // reads there; another seek can bring it back first.
        oldPosition += seek;
        // Reaching the new size ends the work, and control data beyond it is not read. A block
        // that adds and copies nothing just moves the old position, and the loop goes on until the
        // control section runs out.
        if (newPosition >= newSize) return true;
    }
}

namespace {

// pread leaves the descriptor's own position alone, so the three sections can be read in turn
// through one patch descriptor. fd must stay open as long as the reader is in use.
StreamReader descriptorReader(int fd) {
    return [fd](void* buffer, size_t count, uint64_t offset) -> ssize_t {
        // off_t is signed: an old position that went below zero arrives here as a huge number and
        // is reported as a failed read.
        if (offset > uint64_t(INT64_MAX)) return -1;
        for (;;) {
            ssize_t n = ::pread(fd, buffer, count, off_t(offset));
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    };
}

}  // namespace

// Returns 0 on success and -1 on failure. newFileDescriptor stays the caller's to close, on either
// result, while the two files opened here are closed on every path.
int patch_file(const std::string& oldPath, const std::string& patchPath, int newFileDescriptor) {
    constexpr const char* op = "patch_file";
    // Not blocking, as for the manifest: a pipe reads as no patch at all.
    int oldFd = ::open(oldPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (oldFd < 0) {
        int e = errno;
        say(kError, op, "open({}): {}\n", oldPath, errorText(e));
        return -1;
    }
    struct stat st {}, patchStat {};
    if (::fstat(oldFd, &st) != 0) {
        int e = errno;
        say(kError, op, "fstat({}): {}\n", oldPath, errorText(e));
        ::close(oldFd);
        return -1;
    }
    int patchFd = ::open(patchPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (patchFd < 0) {
        int e = errno;
        say(kError, op, "open({}): {}\n", patchPath, errorText(e));
        ::close(oldFd);
        return -1;
    }
    if (::fstat(patchFd, &patchStat) != 0) {
        int e = errno;
        say(kError, op, "fstat({}): {}\n", patchPath, errorText(e));
        ::close(oldFd);
        ::close(patchFd);
        return -1;
    }
    // Writes on until all is taken or an error stops it. A short count or -1 goes back to
    // patchFile, which treats anything but the full count as a failure.
    StreamWriter writer = [newFileDescriptor](const void* buffer, size_t count, uint64_t offset) -> ssize_t {
        size_t done = 0;
        while (done < count) {
            ssize_t n = ::pwrite(newFileDescriptor, static_cast<const char*>(buffer) + done, count - done,
                                 off_t(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return done ? ssize_t(done) : -1;
            done += size_t(n);
        }
        return ssize_t(done);
    };
    bool ok = patchFile(descriptorReader(oldFd), uint64_t(st.st_size), descriptorReader(patchFd),
                        uint64_t(patchStat.st_size), writer);
    if (!ok) say(kError, op, "patch failed\n");
    ::close(oldFd);
    ::close(patchFd);
    return ok ? 0 : -1;
}

}  // namespace delta_update
