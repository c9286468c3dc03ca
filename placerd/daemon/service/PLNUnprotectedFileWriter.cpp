#include "placerd/daemon/service/PLNUnprotectedFileWriter.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestros/bundle/DataProtection.h"

namespace {
constexpr int kProtectionNone = 4;

Error posix(int err, const char* what, const fs::path& p) {
    return PLN_POSIX_ERROR(err, "{} {} : {}", what, p.string(), strerror(err));
}
}  // namespace

Status PLNWriteUnprotectedFileAtomically(const fs::path& path, const kestros::plist::Bytes& bytes) {
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::string tmp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return posix(errno, "Failed to create a temporary file for", path);
    auto abandon = [&](int err, const char* what) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return posix(err, what, path);
    };
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return abandon(n < 0 ? errno : EIO, "Failed to write");
        done += size_t(n);
    }
    if (::fchmod(fd, 0644) != 0) return abandon(errno, "Failed to set the mode of");
    // The platform creates such a file with the class "none" even while the device is locked;
    // the stand-in refuses any class change then, and the file still has none of its own.
    if (auto st = kestros::bundle::setProtectionClassOfDescriptor(fd, kProtectionNone); !st) {
        int err = st.error().code() ? int(st.error().code()) : EIO;
        if (!(err == EPERM && kestros::bundle::deviceLocked())) return abandon(err, "Failed to set no protection class on");
    }
    if (::fsync(fd) != 0) return abandon(errno, "Failed to sync");
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return posix(err, "Failed to close", path);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return posix(err, "Failed to rename the temporary file onto", path);
    }
    return {};
}
