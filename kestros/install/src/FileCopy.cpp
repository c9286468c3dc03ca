#include "kestros/install/FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "kestros/root/Files.h"

namespace kestros::install {

namespace fs = std::filesystem;

namespace {

constexpr size_t kChunk = 64 * 1024;

Status copyContents(int in, int out, const fs::path& source, const fs::path& destination) {
    std::vector<char> buffer(kChunk);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error::fromErrno("read " + source.string());
        if (n == 0) return {};
        const char* p = buffer.data();
        size_t left = static_cast<size_t>(n);
        while (left > 0) {
            const ssize_t w = ::write(out, p, left);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return Error::fromErrno("write " + destination.string());
            if (w == 0) return Error::posix(EIO, "write " + destination.string());
            p += w;
            left -= static_cast<size_t>(w);
        }
    }
}

}  // namespace

Status copyPlainFile(const fs::path& source, const fs::path& destination, mode_t mode) {
    // O_NONBLOCK: a FIFO planted at source cannot hang the open; it is refused below.
    root::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.valid()) return Error::fromErrno("open " + source.string());
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return Error::fromErrno("stat " + source.string());
    if (!S_ISREG(st.st_mode)) return Error::posix(EINVAL, "not a regular file: " + source.string());
    const int flags = ::fcntl(in.get(), F_GETFL);
    if (flags >= 0) ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);
    auto out = root::createFileExclusive(destination, mode);
    if (!out.ok()) return out.error();
    Status copied = copyContents(in.get(), out->get(), source, destination);
    if (!copied.ok()) ::unlink(destination.c_str());
    return copied;
}

}  // namespace kestros::install
