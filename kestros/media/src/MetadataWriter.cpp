#include "kestros/media/MetadataWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <system_error>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::media {

namespace fs = std::filesystem;

namespace detail {
std::function<void(const fs::path&)> gBeforeWriteForTesting;
}

namespace {

constexpr char kMediaPath[] = "/var/mobile/Media";
constexpr char kSidecarSuffix[] = ".metadata.plist";
constexpr char kDescriptionKey[] = "Description";

// A sidecar holds a description and a few keys of other writers; anything larger is no sidecar
// of ours and is replaced rather than read.
constexpr size_t kMaxSidecarBytes = 1024 * 1024;

std::mutex& gRecordMutex = *new std::mutex;
std::deque<RecordedWrite>& gRecords = *new std::deque<RecordedWrite>;
std::once_flag gResetOnce;

void record(RecordedWrite w) {
    std::call_once(gResetOnce, [] { registerSingletonReset([] { clearRecordedWrites(); }); });
    std::lock_guard l(gRecordMutex);
    gRecords.push_back(std::move(w));
    // The daemon writes for as long as it runs: only the newest are kept.
    while (gRecords.size() > kMaxRecordedWrites) gRecords.pop_front();
}

bool equalsIgnoringCase(std::string_view input, std::string_view lowercase) {
    return input.size() >= lowercase.size() &&
           std::equal(lowercase.begin(), lowercase.end(), input.begin(), [](char want, char got) {
               return want == std::tolower(static_cast<unsigned char>(got));
           });
}

// The content of the sidecar at path when it is itself a regular file. The sidecar sits in a
// folder of the media tree that applications write into: a link there must not make us read (and
// copy into the new sidecar) a file elsewhere, and a FIFO must not hang the writer in open().
std::optional<plist::Value> readSidecarAt(int folder, const fs::path& path) {
    const std::string name = folder == AT_FDCWD ? path.string() : path.filename().string();
    root::UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) {
        if (errno != ENOENT)
            KESTROS_LOG(log::kNotice, "media: sidecar {} not read: {}", path.string(), std::generic_category().message(errno));
        return std::nullopt;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kMaxSidecarBytes) {
        KESTROS_LOG(log::kNotice, "media: sidecar {} is not a regular file of a sidecar's size; not read", path.string());
        return std::nullopt;
    }
    std::string bytes(size_t(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    bytes.resize(got);
    auto v = plist::decode(std::string_view(bytes));
    if (!v || !v->isDictionary()) return std::nullopt;
    return *v;
}

std::optional<plist::Value> readSidecar(const fs::path& path) { return readSidecarAt(AT_FDCWD, path); }

Error refused(MediaError code, std::string what) { return Error(kMediaErrorDomain, code, std::move(what)); }

bool isWithin(const fs::path& p, const fs::path& folder);

// The file's folder, opened, and only when the opened folder itself lies in the media folder: the
// path was checked before, but a folder on it may have been swapped for a link since, and every
// later step works through this descriptor, never through the path again.
Result<root::UniqueFd> openFolderOf(const fs::path& file) {
    root::UniqueFd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!folder.valid())
        return refused(kOutsideMediaFolder, "the folder of " + file.string() + " is gone or no longer a folder");
    std::error_code ec;
    const fs::path media = fs::canonical(mediaFolder(), ec);
    const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(folder.get()), ec);
    if (ec || !(opened == media || isWithin(opened, media)))
        return refused(kOutsideMediaFolder, "the folder of " + file.string() + " left the media folder");
    struct stat st;
    if (::fstatat(folder.get(), file.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return refused(kNoSuchFile, file.string() + " is no longer a regular file");
    return folder;
}

// Replaces name in folder with bytes: a new file beside it, renamed over it, so a link or FIFO at
// the name is replaced rather than followed.
Status replaceAt(int folder, const std::string& name, std::string_view bytes) {
    const std::string temporary = "." + name + ".tmp-" + std::to_string(::getpid());
    root::UniqueFd fd(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) return refused(kWriteFailed, "cannot create " + temporary + ": " + std::generic_category().message(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = errno;
            ::unlinkat(folder, temporary.c_str(), 0);
            return refused(kWriteFailed, "cannot write " + temporary + ": " + std::generic_category().message(e));
        }
        done += size_t(n);
    }
    if (::fsync(fd.get()) != 0 || ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        const int e = errno;
        ::unlinkat(folder, temporary.c_str(), 0);
        return refused(kWriteFailed, "cannot replace " + name + ": " + std::generic_category().message(e));
    }
    return {};
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The device path a URL names, percent escapes decoded; an error for anything but a local file.
Result<std::string> devicePathOf(std::string_view url) {
    std::string_view p = url;
    // Scheme and host are case-insensitive.
    constexpr std::string_view kScheme = "file://";
    // Only a file URL: a bare path is not what an application's element answers.
    if (!equalsIgnoringCase(p, kScheme)) return refused(kNotAFileURL, "not a local file URL: " + std::string(url));
    {
        p.remove_prefix(kScheme.size());
        if (equalsIgnoringCase(p, "localhost/")) p.remove_prefix(9);
        // Query and fragment are no part of the file's name.
        if (auto cut = p.find_first_of("?#"); cut != std::string_view::npos) p = p.substr(0, cut);
    }
    if (!p.starts_with("/")) return refused(kNotAFileURL, "not a local file URL: " + std::string(url));
    std::string out;
    out.reserve(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '%') {
            out.push_back(p[i]);
            continue;
        }
        int hi = i + 2 < p.size() ? hexDigit(p[i + 1]) : -1;
        int lo = i + 2 < p.size() ? hexDigit(p[i + 2]) : -1;
        if (hi < 0 || lo < 0) return refused(kNotAFileURL, "malformed escape in " + std::string(url));
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    if (out.find('\0') != std::string::npos) return refused(kNotAFileURL, "NUL in " + std::string(url));
    return out;
}

bool isWithin(const fs::path& p, const fs::path& folder) {
    auto rel = p.lexically_relative(folder);
    if (rel.empty() || rel == ".") return false;
    return *rel.begin() != "..";
}

Status write(MediaKind kind, std::string_view url, std::string_view text) {
    RecordedWrite rec{kind, std::string(url), {}, std::string(text), false};
    auto finish = [&](Status s) {
        if (!s) KESTROS_LOG(log::kNotice, "media: description not written: {}", s.error().localizedDescription());
        rec.written = s.ok();
        record(std::move(rec));
        return s;
    };
    if (text.size() > kMaxDescriptionBytes)
        return finish(refused(kDescriptionTooLong, "description of " + std::to_string(text.size()) + " bytes"));
    auto file = resolveMediaFile(url);
    if (!file) return finish(file.error());
    rec.file = *file;
    if (detail::gBeforeWriteForTesting) detail::gBeforeWriteForTesting(*file);
    auto folder = openFolderOf(*file);
    if (!folder) return finish(folder.error());
    fs::path sidecar = *file;
    sidecar += kSidecarSuffix;
    // Other keys a previous writer left stay; a damaged sidecar is replaced.
    plist::Dictionary d;
    if (auto old = readSidecarAt(folder->get(), sidecar)) d = plist::Dictionary(*old);
    d.set(kDescriptionKey, plist::Value(std::string(text)));
    auto bytes = plist::encodeXml(d.freeze());
    if (!bytes) return finish(refused(kWriteFailed, bytes.error().localizedDescription()));
    return finish(replaceAt(folder->get(), sidecar.filename().string(), *bytes));
}

}  // namespace

fs::path mediaFolder() { return root::path(kMediaPath); }

Result<fs::path> resolveMediaFile(std::string_view url) {
    auto devicePath = devicePathOf(url);
    if (!devicePath) return devicePath.error();
    for (const auto& part : fs::path(*devicePath))
        if (part == "..") return refused(kOutsideMediaFolder, "\"..\" in " + std::string(url));
    std::error_code ec;
    fs::path folder = fs::canonical(mediaFolder(), ec);
    if (ec) return refused(kNoSuchFile, "no media folder");
    fs::path real = fs::canonical(root::path(*devicePath), ec);
    if (ec) return refused(kNoSuchFile, "no file at " + *devicePath);
    if (!isWithin(real, folder)) return refused(kOutsideMediaFolder, *devicePath + " is not in the media folder");
    if (!fs::is_regular_file(real, ec)) return refused(kNoSuchFile, *devicePath + " is not a file");
    return real;
}

Status writeImageDescription(std::string_view url, std::string_view text) { return write(MediaKind::kImage, url, text); }

Status writeVideoDescription(std::string_view url, std::string_view text) { return write(MediaKind::kVideo, url, text); }

std::optional<std::string> readDescription(const fs::path& file) {
    fs::path sidecar = file;
    sidecar += kSidecarSuffix;
    auto v = readSidecar(sidecar);
    if (!v) return std::nullopt;
    return v->getString(kDescriptionKey);
}

std::vector<RecordedWrite> recordedWrites() {
    std::lock_guard l(gRecordMutex);
    return {gRecords.begin(), gRecords.end()};
}

void clearRecordedWrites() {
    std::lock_guard l(gRecordMutex);
    gRecords.clear();
}

}  // namespace kestros::media
