#include "QRM/TraceModuleExtreme/KernixTraceFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "QRM/Source/Common/QRMAssert.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/TraceModuleExtreme/TraceFileUtilities.h"

KernixTraceFile::KernixTraceFile(std::string path, uint32_t capacity, uint32_t flags)
    : path_(std::move(path)), capacity_(capacity), flags_(flags) {
    const uint32_t fCapacity = capacity_;
    QRM_ASSERT(fCapacity != 0 && ( fCapacity & ( fCapacity - 1 ) ) == 0);
    buffer_.reset(new uint8_t[capacity_]);
}

int KernixTraceFile::append(const void* bytes, uint32_t length) {
    QRM_ASSERT(getState() == kStateInMemory);
    // Larger pieces are the caller's error; keep the copy inside the buffer all the same.
    length = std::min(length, capacity_);
    const uint32_t free = capacity_ - held_;
    if (free >= length) {
        held_ += length;
    } else if (flags_ & kFlagOverwrite) {
        start_ += length - free;
        held_ = capacity_;
    } else if (free == 0) {
        return 0;
    } else {
        length = free;
        held_ = capacity_;
    }
    const uint32_t position = appended_ & (capacity_ - 1);
    const uint32_t first = std::min(length, capacity_ - position);
    memcpy(buffer_.get() + position, bytes, first);
    memcpy(buffer_.get(), static_cast<const uint8_t*>(bytes) + first, length - first);
    appended_ += length;
    return static_cast<int>(length);
}

bool KernixTraceFile::writeToDisk() {
    QRM_ASSERT(getState() != kStateInDisk);
    fku::StaticLogger logger = makeStaticLogger(kQRMLogModuleTrc);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        logger.logf(fku::level::kInfo, "Opening %s failed, errno = %s\n", path_.c_str(), strerror(errno));
        return false;
    }
    const uint32_t position = start_ & (capacity_ - 1);
    const uint32_t first = std::min(held_, capacity_ - position);
    bool ok = writeFully(fd, buffer_.get() + position, first, path_) &&
              writeFully(fd, buffer_.get(), held_ - first, path_);
    int error = errno;
    ::close(fd);
    if (!ok) {
        logger.logf(fku::level::kInfo, "Writing to %s failed. errno = %d\n", path_.c_str(), error);
        return false;
    }
    state_ = kStateInDisk;
    buffer_.reset();
    return true;
}
