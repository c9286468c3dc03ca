/*
 * Turns property list values into XML, binary or JSON bytes and back, and reads, writes and
 * converts files that hold them. Input goes through readBytes and decode, which picks the decoder
 * from the leading bytes and not from the file name. Binary output is streamed into a temporary
 * file that replaces the target only once it is complete, while XML and JSON are built in memory
 * first and handed to root::writeFileAtomically. Errors in kErrorDomain stand for bad content, and
 * writeFile and convertFile test the domain to tell them from failed file operations.
 */
#include "kestros/plist/Serialization.h"

#include "kestros/root/Files.h"

#include "Internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kestros::plist {

const char* formatName(Format f) {
    switch (f) {
        case Format::Xml: return "xml";
        case Format::Binary: return "binary";
        case Format::Json: return "json";
    }
    return "?";
}

std::optional<Format> formatFromName(std::string_view name) {
    if (name == "xml") return Format::Xml;
    if (name == "binary") return Format::Binary;
    if (name == "json") return Format::Json;
    return std::nullopt;
}

std::optional<Format> sniffFormat(std::span<const uint8_t> b) {
    // The binary signature must sit at offset 0; only the text formats may follow a byte order
    // mark or whitespace.
    if (b.size() >= 6 && std::memcmp(b.data(), "bplist", 6) == 0) return Format::Binary;
    size_t i = 0;
    if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) i = 3;
    while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n')) ++i;
    if (i == b.size()) return std::nullopt;
    uint8_t c = b[i];
    if (c == '<') return Format::Xml;
    // One byte decides, so text such as "nonsense" counts as JSON because of its "n", and it is
    // left to decodeJson to judge the rest.
    if (c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n')
        return Format::Json;
    return std::nullopt;
}

Result<Bytes> encode(const Value& value, Format format) {
    // The text encoders return a string, so this copies its bytes on success and passes the error
    // through unchanged on failure.
    auto toBytes = [](Result<std::string> r) -> Result<Bytes> {
        if (!r) return r.error();
        return Bytes(r->begin(), r->end());
    };
    switch (format) {
        case Format::Xml: return toBytes(encodeXml(value));
        case Format::Binary: return encodeBinary(value);
        case Format::Json: return toBytes(encodeJson(value));
    }
    return makeError(ErrorCode::Unsupported, "unknown format");
}

Result<Value> decode(std::span<const uint8_t> bytes, Format* format) {
    auto f = sniffFormat(bytes);
    if (!f) {
        return makeError(ErrorCode::Corrupt, bytes.empty() ? "empty property list"
                                                            : "not a property list (unrecognised first bytes)");
    }
    // Set before the decoder runs, so the caller learns the detected format even when decoding
    // then fails; it stays untouched when no format is recognised.
    if (format) *format = *f;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    switch (*f) {
        case Format::Binary: return decodeBinary(bytes);
        case Format::Xml: return decodeXml(text);
        case Format::Json:
            // sniffFormat only looks past the byte order mark, so it has to be cut off here before
            // the JSON decoder sees the text.
            if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
            return decodeJson(text);
    }
    return makeError(ErrorCode::Unsupported, "unknown format");
}

namespace {

Error fileError(int err, const std::string& what, const std::filesystem::path& path) {
    Error e = makeError(ErrorCode::FileError, what + " " + path.string() + ": " + std::strerror(err));
    e.setUnderlying(Error::posix(err));
    return e;
}

// Closes the descriptor on each return path of readBytes; -1 marks one that was never opened.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

namespace {
Result<Bytes> readBytes(const std::filesystem::path& path) {
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) return fileError(errno, "cannot open", path);
    struct stat st {};
    // Asking the open descriptor rather than the path makes the type and size belong to the very
    // file that is read, even if the path is replaced meanwhile.
    if (::fstat(f.fd, &st) != 0) return fileError(errno, "cannot stat", path);
    if (!S_ISREG(st.st_mode)) return fileError(EINVAL, "not a regular file:", path);
    // Tested before the buffer is allocated, so an oversized file costs no memory.
    if (static_cast<uint64_t>(st.st_size) > kMaxFileSize) return fileError(EFBIG, "cannot read", path);
    Bytes bytes(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // A read may deliver less than asked, so the loop continues at the offset reached. Bytes
    // appended after the fstat are not read, because the buffer keeps the size seen then.
    while (got < bytes.size()) {
        ssize_t n = ::read(f.fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fileError(errno, "cannot read", path);
        if (n == 0) break;  // shrank while reading
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}
}  // namespace

Result<Value> readFile(const std::filesystem::path& path, Format* format) {
    auto bytes = readBytes(path);
    if (!bytes) return bytes.error();
    return decode(*bytes, format);
}

namespace {

// The binary form goes to the file as it is made. Atomic as root::writeFileAtomically: a
// temporary beside the file, synced, then renamed over it.
using Encoder = std::function<Status(const std::function<bool(const uint8_t*, size_t)>&)>;
Status writeBinaryAtomically(const std::filesystem::path& path, const Encoder& encode) {
    namespace fs = std::filesystem;
    // Puts the saved number back into errno just before the error is built, since close or unlink
    // may have changed it since the failure.
    auto failed = [&](int err) {
        errno = err;
        return Error::fromErrno("Cannot write " + path.string());
    };
    fs::path dir = path.parent_path();
    // A bare name such as "a.plist" has no parent path, and the directory is needed both for the
    // temporary and for the final sync.
    if (dir.empty()) dir = ".";
    if (path.filename().empty()) return failed(EISDIR);
    // For "dir/a.plist" the template is "dir/.a.plist.XXXXXX". mkostemp overwrites the X's in
    // place, so tmp holds the real name afterwards. Sharing the target's directory keeps the
    // rename within one file system.
    std::string tmp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return failed(errno);
    int writeError = 0;
    // The sink tells the encoder to stop by returning false and leaves the cause in writeError,
    // which is how a failed write is told from a value that cannot be encoded.
    Status encoded = encode([&](const uint8_t* p, size_t n) {
        while (n > 0) {
            ssize_t w = ::write(fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                writeError = errno;
                return false;
            }
            // A write may accept only part of the block; the rest goes out in the next round.
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    });
    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return failed(err);
    };
    if (!encoded && !writeError) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return encoded.error();  // the value cannot be encoded: nothing was replaced
    }
    if (writeError) return abandon(writeError);
    // mkostemp creates the file readable by its owner alone, and fchmod sets the final mode
    // without regard to the umask.
    if (::fchmod(fd, 0644) != 0) return abandon(errno);
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete contents.
    if (::fsync(fd) != 0) return abandon(errno);
    // A late write error can still surface here. The descriptor is not closed a second time, so
    // this path does not use abandon.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return failed(err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return failed(err);
    }
    // Syncing the directory makes the rename itself durable. The target is already replaced by
    // now, so a failure here is not reported.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

Status wrapWriteError(const std::filesystem::path& path, Status written) {
    if (!written) {
        Error e = makeError(ErrorCode::FileError, "cannot write " + path.string() + ": " +
                                                      written.error().localizedDescription());
        e.setUnderlying(written.error());
        return e;
    }
    return {};
}

}  // namespace

Status writeFile(const std::filesystem::path& path, const Value& value, Format format) {
    Status written;
    if (format == Format::Binary) {
        written = writeBinaryAtomically(path, [&](const auto& sink) { return detail::encodeBinaryTo(value, sink); });
        if (!written && written.error().domain() == kErrorDomain) return written;  // not encodable
    } else {
        // Encoding finishes before the file is touched, so a value this format cannot express
        // leaves the old contents in place.
        auto bytes = encode(value, format);
        if (!bytes) return bytes.error();
        written = root::writeFileAtomically(
            path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), 0644);
    }
    if (!written) {
        Error e = makeError(ErrorCode::FileError, "cannot write " + path.string() + ": " +
                                                      written.error().localizedDescription());
        e.setUnderlying(written.error());
        return e;
    }
    return {};
}

// Binary to binary is transcoded straight from the input bytes without building a Value; other
// pairs are decoded and written again. The input is read completely before writing starts, so both
// paths may name the same file.
Status convertFile(const std::filesystem::path& from, const std::filesystem::path& to, Format format,
                   bool* inputFailed) {
    auto inputFault = [&](Error e) -> Status {
        if (inputFailed) *inputFailed = true;
        return e;
    };
    // Cleared first, so that a failure on the output side leaves it false.
    if (inputFailed) *inputFailed = false;
    auto bytes = readBytes(from);
    if (!bytes) return inputFault(bytes.error());
    // Unrecognised input compares unequal to Binary too and so reaches decode, which supplies the
    // error message.
    if (format != Format::Binary || sniffFormat(*bytes) != Format::Binary) {
        auto value = decode(*bytes);
        if (!value) return inputFault(value.error());
        *bytes = Bytes();  // the value alone from here
        return writeFile(to, *value, format);
    }
    // The input is checked whole before a byte is written, so a bad file leaves the target as it was.
    Status written = writeBinaryAtomically(to, [&](const auto& sink) { return detail::transcodeBinaryTo(*bytes, sink); });
    // An error in the plist domain comes from the transcoder rejecting the input, not from writing
    // the output, so it is blamed on the source file.
    if (!written && written.error().domain() == kErrorDomain) return inputFault(written.error());
    return wrapWriteError(to, std::move(written));
}

}  // namespace kestros::plist
