#include "QRM/TraceModuleExtreme/QRMTraceFileCollection.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "QRM/Source/Common/QRMAssert.h"
#include "QRM/TraceModuleExtreme/TraceFileUtilities.h"
#include "QRM/TraceModuleExtreme/TraceFileWriter.h"

namespace {

// The first line of a meta file, at most 64 bytes; "" when unreadable.
bool readMetaLines(int fd, std::string& first, std::string& second) {
    char buffer[160];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer - 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    std::string text(buffer, static_cast<size_t>(n));
    size_t lf = text.find('\n');
    first = text.substr(0, std::min<size_t>(lf == std::string::npos ? text.size() : lf, 64));
    if (lf != std::string::npos) {
        size_t lf2 = text.find('\n', lf + 1);
        second = text.substr(lf + 1, (lf2 == std::string::npos ? text.size() : lf2) - lf - 1);
    }
    return true;
}

}  // namespace

std::unique_ptr<QRMTraceFileCollection> QRMTraceFileCollection::create(TraceFileWriter* writer,
                                                                        const std::string& folder,
                                                                        const std::string& suffix, uint32_t fileLimit,
                                                                        uint32_t fileSize, bool metaFiles) {
    auto collection = std::make_unique<QRMTraceFileCollection>();
    collection->init(writer, folder, suffix, fileLimit, fileSize, metaFiles);
    return collection;
}

QRMTraceFileCollection::~QRMTraceFileCollection() {
    fMemoryFile.reset();
    // Files still queued would be written into the folder after it is gone.
    if (writer_) writer_->waitUntilIdle();
    if (!folder_.empty()) removeDirectoryTree(folder_);
}

void QRMTraceFileCollection::init(TraceFileWriter* writer, const std::string& folder, const std::string& suffix,
                                  uint32_t fileLimit, uint32_t fileSize, bool metaFiles) {
    writer_ = writer;
    folder_ = folder;
    if (folder_.empty() || folder_.back() != '/') folder_ += "/";
    suffix_ = suffix;
    fileLimit_ = fileLimit;
    fileSize_ = fileSize;
    metaFiles_ = metaFiles;
    firstIndex_ = currentIndex_ = 0;
    fileCount_ = 1;
    snapshotFirst_ = snapshotEnd_ = 0;
    fMemoryFile.reset();
    openCurrentFile();
    removeDirectoryTree(folder_);
    makeDirectory(folder_, 0755, true);
}

std::string QRMTraceFileCollection::fileName(uint32_t index) const {
    char name[16];
    snprintf(name, sizeof name, "0x%08X", index);
    return name + suffix_;
}

std::string QRMTraceFileCollection::metaFileName(uint32_t index) {
    char name[24];
    snprintf(name, sizeof name, "0x%08X.meta", index);
    return name;
}

void QRMTraceFileCollection::openCurrentFile() {
    QRM_ASSERT(fMemoryFile == nullptr);
    fMemoryFile = std::make_unique<KernixTraceFile>(folder_ + fileName(currentIndex_), fileSize_, 0);
    startTime_.setNow();
}

void QRMTraceFileCollection::write(const void* data, uint32_t length) {
    QRM_ASSERT(fMemoryFile != nullptr);
    if (length != 0 && fMemoryFile->size() == 0) startTime_.setNow();
    const uint32_t amount = length;
    int ret = fMemoryFile->append(data, length);
    QRM_ASSERT(ret < 0 || (unsigned)ret == amount);
}

uint32_t QRMTraceFileCollection::freeSpace() const {
    QRM_ASSERT(fMemoryFile != nullptr);
    return fMemoryFile->freeSpace();
}

void QRMTraceFileCollection::rotate(bool reopen) {
    if (fMemoryFile) {
        const uint32_t size = fMemoryFile->size();
        KernixTraceFile* file = fMemoryFile.release();
        if (writer_) {
            writer_->enqueue(true, file);
        } else {
            file->writeToDisk();
            delete file;
        }
        if (metaFiles_) {
            std::string path = folder_ + metaFileName(currentIndex_);
            int fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0, 0644);
            if (fd < 0) {
                reportTraceFileError("Failed to open '%s' to write meta data file\n", path.c_str());
            } else {
                std::string text = startTime_.dateText() + "\n" + std::to_string(size) + "\n";
                writeFully(fd, text.data(), text.size(), path);
                closeFile(fd);
            }
        }
    }
    ++fileCount_;
    if (fileLimit_ != 0 && fileCount_ > fileLimit_) {
        // The oldest file may still wait in the writer's queue: remove it behind its write.
        auto remove = [this](const std::string& path) {
            if (writer_) {
                writer_->enqueueRemoval(path);
            } else {
                removeFile(path);
            }
        };
        remove(folder_ + fileName(firstIndex_));
        if (metaFiles_) remove(folder_ + metaFileName(firstIndex_));
        ++firstIndex_;
    }
    ++currentIndex_;
    if (reopen) openCurrentFile();
}

void QRMTraceFileCollection::restart() {
    firstIndex_ = currentIndex_ = 0;
    fileCount_ = 1;
    fMemoryFile.reset();
    openCurrentFile();
}

bool QRMTraceFileCollection::snapshot(const std::string& path) {
    QRM_ASSERT(!path.empty() && path[path.length() - 1] == '/');
    if (writer_) writer_->waitUntilIdle();
    rotate(false);
    if (writer_) writer_->waitUntilIdle();
    snapshotFirst_ = firstIndex_;
    snapshotEnd_ = currentIndex_;
    bool ok = false;
    std::string from = folder_.substr(0, folder_.size() - 1);
    std::string to = path.substr(0, path.size() - 1);
    if (!renameFile(from, to)) {
        reportTraceFileError("Failed to rename '%s' to %s\n", folder_.c_str(), path.c_str());
    } else if (!makeDirectory(folder_, 0755, true)) {
        reportTraceFileError("Failed to create folder '%s'\n", folder_.c_str());
    } else {
        ok = true;
    }
    restart();
    return ok;
}

bool QRMTraceFileCollection::collectSnapshot(const std::string& folder, const std::string& header,
                                             const std::string& targetName) {
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += "/";
    bool ok = true;
    if (!targetName.empty() || !metaFiles_) {
        std::string outPath = base + targetName;
        int out = openFile(outPath, O_WRONLY | O_CREAT | O_TRUNC, 1, 0644);
        if (out < 0) {
            snapshotFirst_ = snapshotEnd_ = 0;
            return false;
        }
        // The range ends at the rotated-out file, which a snapshot always moves.
        for (uint32_t index = snapshotFirst_; index < snapshotEnd_ && ok; ++index) {
            std::string path = base + fileName(index);
            int in = openFile(path, O_RDONLY, 0, 0);
            if (in < 0) {
                // A gap means the join is incomplete; say so instead of claiming success.
                reportTraceFileError("File %s appears to have disappeared\n", path.c_str());
                ok = false;
                break;
            }
            char block[4096];
            for (;;) {
                ssize_t n = ::read(in, block, sizeof block);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    reportTraceFileError("Failed to read %s, err = %s\n", path.c_str(), strerror(errno));
                    ok = false;
                    break;
                }
                if (n == 0) break;
                if (!writeFully(out, block, static_cast<size_t>(n), outPath)) {
                    reportTraceFileError("Failed to append '%s' to '%s'\n", path.c_str(), outPath.c_str());
                    ok = false;
                    break;
                }
            }
            closeFile(in);
            if (!ok) break;
            removeFile(path);
            if (metaFiles_) removeFile(base + metaFileName(index));
        }
        if (closeFile(out) != 0) ok = false;
    } else {
        std::string text = header;
        for (uint32_t index = snapshotFirst_; index < snapshotEnd_ && ok; ++index) {
            std::string metaPath = base + metaFileName(index);
            int fd = openFile(metaPath, O_RDONLY, 0, 0);
            if (fd < 0) {
                reportTraceFileError("File %s appears to have disappeared\n", metaPath.c_str());
                ok = false;
                break;
            }
            std::string started, size;
            readMetaLines(fd, started, size);
            closeFile(fd);
            std::string name = fileName(index);
            text += "File: " + name + "\nStarting From: " + started + "\nSize (Bytes): " + size + "\n";
            removeFile(metaPath);
            ok = changeMode(base + name, 0644);
            if (ok && observer_) ok = observer_->fileCollected(name, base);
        }
        std::string infoPath = base + "info.txt";
        int fd = openFile(infoPath, O_WRONLY | O_CREAT | O_TRUNC, 0, 0644);
        if (fd < 0) {
            reportTraceFileError("Failed to open '%s' to write info file\n", infoPath.c_str());
            ok = false;
        } else {
            if (!writeFully(fd, text.data(), text.size(), infoPath)) {
                reportTraceFileError("Failed to write to '%s' \n", infoPath.c_str());
                ok = false;
            }
            closeFile(fd);
        }
    }
    snapshotFirst_ = snapshotEnd_ = 0;
    return ok;
}
