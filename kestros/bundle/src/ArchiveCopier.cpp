/*
 * Unpacks an archive into a destination folder in two passes over the same path: the first walks
 * the headers and refuses the whole archive on a bad name, a hard link or a clash with a link, the
 * second creates the items. The second pass relies on the first, since it takes each name's last
 * component without testing that there is one. Everything is created relative to open folder
 * descriptors that walk down from the destination, so no full path is resolved again. Callbacks in
 * the options decide whether a failed entry is skipped, how files are opened and which extended
 * attributes are kept.
 */
#include "kestros/bundle/ArchiveCopier.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <vector>

namespace kestros::bundle {

namespace fs = std::filesystem;

namespace {

// archive_read_free also closes the file, so dropping the pointer on an early return is enough.
struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

ArchivePtr openArchive(const fs::path& path, const ArchiveCopyOptions& options) {
    ArchivePtr a(archive_read_new());
    if (!a) return nullptr;
    // With extractPKZip only zip is recognised; otherwise libarchive tries its standard formats.
    if (options.extractPKZip) archive_read_support_format_zip(a.get());
    else archive_read_support_format_all(a.get());
    // No outer compression filter is enabled, so a gzipped tar is not unwrapped; compression
    // inside zip members still works.
    archive_read_support_filter_none(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) return nullptr;
    return a;
}

// Splits on "/" and drops empty and "." parts, so "a//./b/" gives "a", "b". A ".." is kept for
// refusedEntryReason to find.
std::vector<std::string> components(std::string_view name) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= name.size()) {
        size_t j = name.find('/', i);
        if (j == std::string_view::npos) j = name.size();
        if (j > i && name.substr(i, j - i) != ".") out.emplace_back(name.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// The first n parts as a path: "a", "b", "c" with n = 2 gives "a/b". Since components has
// normalised the parts, different spellings of one path compare equal.
std::string joined(const std::vector<std::string>& parts, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += (i ? "/" : "") + parts[i];
    return s;
}

// Sole owner of a descriptor; -1 means none.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        // After the swap the temporary holds the old descriptor and closes it, which is how
        // openParent releases each level as it descends.
        std::swap(fd_, o.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// The folder of an entry, made as needed, each level opened without following a link.
Result<Fd> openParent(int rootFd, const std::vector<std::string>& parts, size_t depth) {
    // A duplicate, so that closing cur leaves the caller's root descriptor open for the next
    // entry.
    Fd cur(::dup(rootFd));
    if (cur.get() < 0) return Error::posix(errno, "dup");
    for (size_t i = 0; i < depth; i++) {
        // EEXIST is accepted whatever the existing item is; the openat below then fails unless it
        // is a real folder.
        if (::mkdirat(cur.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
            return Error::posix(errno, "mkdir " + joined(parts, i + 1));
        int next = ::openat(cur.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return Error::posix(errno, "open folder " + joined(parts, i + 1));
        cur = Fd(next);
    }
    return cur;
}

// The library's text for its last error; it has none for some failures.
std::string errorText(archive* a) {
    const char* s = archive_error_string(a);
    return s ? s : "unknown archive error";
}

}  // namespace

// An empty result means the name is accepted.
std::string refusedEntryReason(std::string_view name) {
    if (name.empty()) return "empty entry name";
    if (name.find('\0') != std::string_view::npos) return "entry name holds a NUL";
    if (name.front() == '/') return "absolute entry name";
    if (name.find('\\') != std::string_view::npos) return "entry name holds a backslash";
    // Only a whole component counts: "a/../b" is refused, "a..b" passes.
    for (const auto& c : components(name))
        if (c == "..") return "entry name climbs with \"..\"";
    // Catches names such as "." or "./", which would leave copyArchive without a last component.
    if (components(name).empty()) return "entry names no item";
    return {};
}

Status copyArchive(const fs::path& path, const fs::path& destination, const ArchiveCopyOptions& options) {
    // Pass 1: every entry is checked before anything is written.
    {
        auto a = openArchive(path, options);
        if (!a) return Error::posix(EINVAL, "not a readable archive: " + path.string());
        // Normalised paths of the link entries seen so far; later entries may neither lie below
        // one nor replace it with another type.
        std::set<std::string> links;
        archive_entry* e;
        int r;
        while ((r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK) {
            // A null name becomes empty and is refused as such.
            const char* p = archive_entry_pathname(e);
            std::string name = p ? p : "";
            if (auto why = refusedEntryReason(name); !why.empty())
                return Error::posix(EINVAL, "refused archive entry \"" + name + "\": " + why);
            auto parts = components(name);
            // Tests each proper prefix: for "a/b/c" these are "a" and "a/b".
            for (size_t i = 1; i < parts.size(); i++)
                if (links.count(joined(parts, i)))
                    return Error::posix(EINVAL, "refused archive entry \"" + name + "\": it lies below a link");
            if (archive_entry_hardlink(e)) return Error::posix(EINVAL, "refused hard link entry \"" + name + "\"");
            if (archive_entry_filetype(e) == AE_IFLNK) links.insert(joined(parts, parts.size()));
            else if (links.count(joined(parts, parts.size())))
                return Error::posix(EINVAL, "refused archive entry \"" + name + "\": it replaces a link");
        }
        // The loop goes on only for ARCHIVE_OK, so a header that yields a mere warning also ends
        // the copy here.
        if (r != ARCHIVE_EOF) return Error::posix(EIO, std::string("archive read failed: ") + errorText(a.get()));
    }

    // Pass 2: write.
    std::error_code ec;
    // The error code is not examined, because a folder that could not be made shows up in the open
    // below.
    fs::create_directories(destination, ec);
    Fd rootFd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (rootFd.get() < 0) return Error::posix(errno, "open destination " + destination.string());
    // libarchive reads forward only, so the second pass needs a fresh reader.
    auto a = openArchive(path, options);
    if (!a) return Error::posix(EINVAL, "not a readable archive: " + path.string());
    archive_entry* e;
    int r;
    std::vector<char> buf(64 * 1024);
    while ((r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK) {
        std::string name = archive_entry_pathname(e);
        auto parts = components(name);
        // True means skip this entry and go on, which takes a fileError callback that answers 2.
        auto failFile = [&](int err) -> bool {
            if (options.fileError) return options.fileError(name, err) == 2;
            return false;
        };
        auto parent = openParent(rootFd.get(), parts, parts.size() - 1);
        if (!parent) {
            if (failFile(int(parent.error().code()))) continue;
            if (options.fatalFileError) options.fatalFileError(name, int(parent.error().code()));
            return parent.error();
        }
        const std::string& leaf = parts.back();
        // The mask drops set-uid, set-gid and sticky bits: 04755 becomes 0755. A mode of 0 is
        // replaced by a default below.
        const mode_t perm = archive_entry_perm(e) & 0777;
        int fd = -1;
        switch (archive_entry_filetype(e)) {
            case AE_IFDIR:
                if (::mkdirat(parent->get(), leaf.c_str(), perm ? perm : 0755) != 0 && errno != EEXIST) {
                    // Saved first, since the callback may change errno.
                    int err = errno;
                    if (failFile(err)) continue;
                    return Error::posix(err, "mkdir " + name);
                }
                fd = ::openat(parent->get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                break;
            case AE_IFLNK: {
                const char* target = archive_entry_symlink(e);
                // symlinkat never replaces an existing item, so a repeated link name fails with
                // EEXIST.
                if (::symlinkat(target ? target : "", parent->get(), leaf.c_str()) != 0) {
                    int err = errno;
                    if (failFile(err)) continue;
                    return Error::posix(err, "symlink " + name);
                }
                // Links leave no descriptor, so they bypass the attribute step.
                continue;
            }
            case AE_IFREG: {
                // The mode given at creation is cut by the umask and ignored for an existing file,
                // hence the fchmod after the data is written.
                const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
                // A hook must return a descriptor, which is closed here, or a negative value with
                // errno set.
                fd = options.openHook ? options.openHook(parent->get(), leaf.c_str(), flags, perm ? perm : 0644)
                                      : ::openat(parent->get(), leaf.c_str(), flags, perm ? perm : 0644);
                if (fd < 0) {
                    int err = errno;
                    if (failFile(err)) continue;
                    return Error::posix(err, "create " + name);
                }
                la_ssize_t n;
                while ((n = archive_read_data(a.get(), buf.data(), buf.size())) > 0) {
                    // write may take less than asked: if 40000 of 65536 bytes go out, the next
                    // call starts at offset 40000 with 25536 left.
                    for (la_ssize_t done = 0; done < n;) {
                        ssize_t w = ::write(fd, buf.data() + done, size_t(n - done));
                        if (w < 0 && errno == EINTR) continue;
                        if (w < 0) {
                            int err = errno;
                            ::close(fd);
                            return Error::posix(err, "write " + name);
                        }
                        done += w;
                    }
                }
                if (n < 0) {
                    ::close(fd);
                    return Error::posix(EIO, "archive data of " + name + ": " + errorText(a.get()));
                }
                (void)::fchmod(fd, perm ? perm : 0644);
                break;
            }
            default:
                // Devices, fifos and sockets have no place in a package.
                if (failFile(EINVAL)) continue;
                return Error::posix(EINVAL, "refused archive entry \"" + name + "\" of a special type");
        }
        if (fd >= 0 && options.copyExtendedAttributes) {
            archive_entry_xattr_reset(e);
            const char* xname;
            const void* value;
            size_t size;
            while (archive_entry_xattr_next(e, &xname, &value, &size) == ARCHIVE_OK) {
                std::string_view n(xname);
                // The filter sees the name without "user.", and the prefix is put back afterwards,
                // so "user.x" and "x" are both stored as "user.x".
                if (n.starts_with("user.")) n.remove_prefix(5);
                if (options.keepAttribute && !options.keepAttribute(n)) continue;
                std::string full = "user." + std::string(n);
                (void)::fsetxattr(fd, full.c_str(), value, size, 0);
            }
        }
        if (fd >= 0) ::close(fd);
    }
    // Items already written stay in the destination.
    if (r != ARCHIVE_EOF) {
        std::string what = std::string("archive read failed: ") + errorText(a.get());
        if (options.fatalError) options.fatalError(what);
        return Error::posix(EIO, what);
    }
    return {};
}

}  // namespace kestros::bundle
