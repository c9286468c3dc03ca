#include "kestros/install/CompressedArchive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "kestros/root/Files.h"

namespace kestros::install {

namespace fs = std::filesystem;

namespace {

Error archiveError(ArchiveError code, const std::string& text) { return Error(kArchiveErrorDomain, code, text); }

constexpr size_t kChunk = 64 * 1024;
// A tree deeper than this, or with more entries, is refused rather than walked without end.
constexpr int kMaxDepth = 64;
constexpr size_t kMaxEntries = 100000;

Status writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::fromErrno("write");
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

}  // namespace

struct GzipWriter::Stream {
    z_stream z{};
    bool initialised = false;
};

GzipWriter::GzipWriter(int fd, int level) : fd_(fd), stream_(new Stream) {
    level = std::clamp(level, 0, 9);
    // windowBits 15 + 16: a gzip header and trailer around the deflate stream.
    stream_->initialised = deflateInit2(&stream_->z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

GzipWriter::~GzipWriter() {
    if (stream_->initialised) deflateEnd(&stream_->z);
    delete stream_;
}

Status GzipWriter::writeOut(const uint8_t* data, size_t size) { return writeAll(fd_, data, size); }

Status GzipWriter::deflateSome(int flush) {
    std::array<uint8_t, kChunk> out;
    for (;;) {
        stream_->z.next_out = out.data();
        stream_->z.avail_out = static_cast<uInt>(out.size());
        const int rc = deflate(&stream_->z, flush);
        if (rc == Z_STREAM_ERROR) return archiveError(kArchiveIo, "deflate failed");
        const size_t produced = out.size() - stream_->z.avail_out;
        KESTROS_RETURN_IF_ERROR(writeOut(out.data(), produced));
        if (flush == Z_FINISH) {
            if (rc == Z_STREAM_END) return {};
        } else if (stream_->z.avail_out != 0) {
            return {};
        }
    }
}

Status GzipWriter::write(std::span<const uint8_t> bytes) {
    if (!stream_->initialised) return archiveError(kArchiveIo, "deflate could not be set up");
    if (finished_) return archiveError(kArchiveIo, "write after the end of the stream");
    while (!bytes.empty()) {
        const size_t take = std::min(bytes.size(), kChunk);
        stream_->z.next_in = const_cast<Bytef*>(bytes.data());
        stream_->z.avail_in = static_cast<uInt>(take);
        KESTROS_RETURN_IF_ERROR(deflateSome(Z_NO_FLUSH));
        bytesIn_ += take;
        bytes = bytes.subspan(take);
    }
    return {};
}

Status GzipWriter::finish() {
    if (!stream_->initialised) return archiveError(kArchiveIo, "deflate could not be set up");
    if (finished_) return {};
    stream_->z.next_in = nullptr;
    stream_->z.avail_in = 0;
    KESTROS_RETURN_IF_ERROR(deflateSome(Z_FINISH));
    finished_ = true;
    return {};
}

Status gzipFile(int sourceFd, int destinationFd, int level) {
    GzipWriter writer(destinationFd, level);
    std::vector<uint8_t> buffer(kChunk);
    for (;;) {
        const ssize_t n = ::read(sourceFd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::fromErrno("read");
        }
        if (n == 0) break;
        KESTROS_RETURN_IF_ERROR(writer.write(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n))));
    }
    return writer.finish();
}

CompressedArchiveOptions CompressedArchiveOptions::fromDictionary(const plist::Value& options) {
    CompressedArchiveOptions made;
    const plist::Value* create = options.get("createCPIO");
    const plist::Value* compress = options.get("compressCPIO");
    made.createCPIO = create && create->truthValue();
    made.compressCPIO = compress && compress->truthValue();
    return made;
}

namespace {

// Where the archive's bytes go: straight to the file, or through gzip.
class Sink {
public:
    Sink(int fd, bool compress, int level) : fd_(fd) {
        if (compress) gzip_ = std::make_unique<GzipWriter>(fd, level);
    }
    Status write(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        if (gzip_) return gzip_->write(std::span<const uint8_t>(p, size));
        return writeAll(fd_, p, size);
    }
    Status finish() { return gzip_ ? gzip_->finish() : Status{}; }

private:
    int fd_;
    std::unique_ptr<GzipWriter> gzip_;
};

struct Walked {
    std::string name;  // relative to the archived folder
    fs::path path;
    struct stat st {};
};

// Lists folders and regular files below folder without following any link. Names sort so that a
// folder comes before its contents.
Status walk(const fs::path& folder, const std::string& prefix, int depth, std::vector<Walked>& out) {
    if (depth > kMaxDepth) return archiveError(kArchiveTooLarge, "folder tree too deep");
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return Error::fromErrno("opendir " + folder.string());
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(name);
        if (names.size() + out.size() > kMaxEntries) {
            ::closedir(dir);
            return archiveError(kArchiveTooLarge, "too many entries");
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        Walked w;
        w.name = prefix.empty() ? name : prefix + "/" + name;
        w.path = folder / name;
        if (::lstat(w.path.c_str(), &w.st) != 0) continue;  // gone meanwhile
        if (S_ISDIR(w.st.st_mode)) {
            out.push_back(w);
            KESTROS_RETURN_IF_ERROR(walk(w.path, w.name, depth + 1, out));
        } else if (S_ISREG(w.st.st_mode)) {
            out.push_back(w);
        }
        // Links, sockets, devices: left out.
    }
    return {};
}

std::string hex8(uint64_t v) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08llx", static_cast<unsigned long long>(v & 0xffffffffu));
    return buf;
}

// A "newc" header: magic, then thirteen 8-digit hex fields, then the name with its NUL, padded
// to four bytes.
std::string newcHeader(const std::string& name, uint32_t ino, uint32_t mode, uint32_t nlink, uint64_t mtime,
                       uint64_t size) {
    std::string h = "070701";
    h += hex8(ino);
    h += hex8(mode);
    h += hex8(0);  // uid
    h += hex8(0);  // gid
    h += hex8(nlink);
    h += hex8(mtime);
    h += hex8(size);
    h += hex8(0);  // devmajor
    h += hex8(0);  // devminor
    h += hex8(0);  // rdevmajor
    h += hex8(0);  // rdevminor
    h += hex8(name.size() + 1);
    h += hex8(0);  // check
    h += name;
    h.push_back('\0');
    while (h.size() % 4 != 0) h.push_back('\0');
    return h;
}

Status pad(Sink& sink, uint64_t size) {
    static const uint8_t zeros[4] = {0, 0, 0, 0};
    const size_t n = static_cast<size_t>((4 - size % 4) % 4);
    return n ? sink.write(zeros, n) : Status{};
}

}  // namespace

Status CompressedArchiveCopier::copy(const fs::path& source, const fs::path& destination) const {
    if (!options_.createCPIO) return archiveError(kArchiveUnsupported, "only CPIO archives are written");
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) return Error::fromErrno("lstat " + source.string());
    if (!S_ISDIR(st.st_mode)) return Error::posix(ENOTDIR, source.string());

    std::vector<Walked> entries;
    KESTROS_RETURN_IF_ERROR(walk(source, "", 0, entries));

    root::UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) return Error::fromErrno("open " + destination.string());
    Sink sink(out.get(), options_.compressCPIO, options_.compressionLevel);

    uint32_t ino = 1;
    std::vector<uint8_t> buffer(kChunk);
    for (const Walked& e : entries) {
        if (S_ISDIR(e.st.st_mode)) {
            const std::string header = newcHeader(e.name, ino++, uint32_t(S_IFDIR | (e.st.st_mode & 07777)), 2,
                                                  uint64_t(e.st.st_mtime), 0);
            KESTROS_RETURN_IF_ERROR(sink.write(header.data(), header.size()));
            continue;
        }
        root::UniqueFd in(::open(e.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!in.valid()) return Error::fromErrno("open " + e.path.string());
        struct stat now {};
        if (::fstat(in.get(), &now) != 0 || !S_ISREG(now.st_mode)) return Error::posix(EINVAL, e.path.string());
        // The size in the header is what is read now; a file growing meanwhile is cut there, one
        // shrinking is padded with zeros, so the archive stays well-formed.
        const uint64_t size = uint64_t(now.st_size);
        if (size > 0xffffffffu) return archiveError(kArchiveTooLarge, "file above 4 GiB: " + e.path.string());
        const std::string header =
            newcHeader(e.name, ino++, uint32_t(S_IFREG | (now.st_mode & 07777)), 1, uint64_t(now.st_mtime), size);
        KESTROS_RETURN_IF_ERROR(sink.write(header.data(), header.size()));
        uint64_t left = size;
        while (left > 0) {
            const ssize_t n = ::read(in.get(), buffer.data(), std::min<uint64_t>(left, buffer.size()));
            if (n < 0) {
                if (errno == EINTR) continue;
                return Error::fromErrno("read " + e.path.string());
            }
            if (n == 0) {
                std::fill(buffer.begin(), buffer.end(), 0);
                while (left > 0) {
                    const size_t z = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
                    KESTROS_RETURN_IF_ERROR(sink.write(buffer.data(), z));
                    left -= z;
                }
                break;
            }
            KESTROS_RETURN_IF_ERROR(sink.write(buffer.data(), static_cast<size_t>(n)));
            left -= static_cast<uint64_t>(n);
        }
        KESTROS_RETURN_IF_ERROR(pad(sink, size));
    }
    const std::string trailer = newcHeader("TRAILER!!!", 0, 0, 1, 0, 0);
    KESTROS_RETURN_IF_ERROR(sink.write(trailer.data(), trailer.size()));
    KESTROS_RETURN_IF_ERROR(sink.finish());
    if (::fsync(out.get()) != 0 && errno != EINVAL) return Error::fromErrno("fsync " + destination.string());
    return {};
}

namespace {

std::optional<uint32_t> parseHex8(std::span<const uint8_t> p) {
    uint32_t v = 0;
    for (size_t i = 0; i < 8; ++i) {
        const uint8_t c = p[i];
        uint32_t d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        v = (v << 4) | d;
    }
    return v;
}

}  // namespace

Result<std::vector<CPIOEntry>> readCPIO(std::span<const uint8_t> archive) {
    std::vector<CPIOEntry> entries;
    size_t pos = 0;
    constexpr size_t kHeader = 110;
    while (true) {
        if (archive.size() - pos < kHeader) return archiveError(kArchiveMalformed, "short CPIO header");
        const auto header = archive.subspan(pos, kHeader);
        if (std::memcmp(header.data(), "070701", 6) != 0 && std::memcmp(header.data(), "070702", 6) != 0)
            return archiveError(kArchiveMalformed, "not a newc CPIO header");
        uint32_t field[13];
        for (size_t i = 0; i < 13; ++i) {
            const auto v = parseHex8(header.subspan(6 + 8 * i, 8));
            if (!v) return archiveError(kArchiveMalformed, "bad CPIO header digit");
            field[i] = *v;
        }
        const uint32_t mode = field[1];
        const uint64_t fileSize = field[6];
        const uint64_t nameSize = field[11];
        pos += kHeader;
        if (nameSize == 0 || archive.size() - pos < nameSize) return archiveError(kArchiveMalformed, "short CPIO name");
        std::string name(reinterpret_cast<const char*>(archive.data() + pos), static_cast<size_t>(nameSize - 1));
        pos += static_cast<size_t>(nameSize);
        pos = (pos + 3) & ~size_t(3);
        if (pos > archive.size()) return archiveError(kArchiveMalformed, "short CPIO name padding");
        if (name == "TRAILER!!!") break;
        if (archive.size() - pos < fileSize) return archiveError(kArchiveMalformed, "short CPIO data");
        CPIOEntry e;
        e.name = std::move(name);
        e.mode = mode;
        e.data.assign(archive.begin() + static_cast<ptrdiff_t>(pos),
                      archive.begin() + static_cast<ptrdiff_t>(pos + fileSize));
        pos += static_cast<size_t>(fileSize);
        pos = (pos + 3) & ~size_t(3);
        if (pos > archive.size()) return archiveError(kArchiveMalformed, "short CPIO data padding");
        entries.push_back(std::move(e));
    }
    return entries;
}

Result<std::vector<uint8_t>> gunzip(std::span<const uint8_t> compressed, size_t maxBytes) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return archiveError(kArchiveMalformed, "inflate");
    std::vector<uint8_t> out;
    std::array<uint8_t, kChunk> chunk;
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&z);
            return archiveError(kArchiveMalformed, "not a gzip stream");
        }
        const size_t produced = chunk.size() - z.avail_out;
        if (out.size() + produced > maxBytes) {
            inflateEnd(&z);
            return archiveError(kArchiveTooLarge, "inflated data above its cap");
        }
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(produced));
        if (rc == Z_OK && produced == 0 && z.avail_in == 0) {
            inflateEnd(&z);
            return archiveError(kArchiveMalformed, "truncated gzip stream");
        }
    }
    inflateEnd(&z);
    return out;
}

}  // namespace kestros::install
