#pragma once
// One trace kind's output as a rolling series of numbered files in one folder: the open file is
// held in memory, full files go to the background writer, the oldest are deleted past the limit,
// and a snapshot moves the whole folder away in one rename.
#include <cstdint>
#include <memory>
#include <string>

#include "QRM/TraceModuleExtreme/KernixTraceFile.h"
#include "QRM/TraceModuleExtreme/TraceCommon.h"

class TraceFileWriter;

// Told of every file a snapshot hands on; its answer decides whether that step succeeded.
class QRMTraceFileCollectionObserver {
public:
    virtual ~QRMTraceFileCollectionObserver() = default;
    virtual bool fileCollected(const std::string& fileName, const std::string& folder) = 0;
};

class QRMTraceFileCollection {
public:
    // Not thread-safe: the owning trace serialises every call under its lock.
    static std::unique_ptr<QRMTraceFileCollection> create(TraceFileWriter* writer, const std::string& folder,
                                                          const std::string& suffix, uint32_t fileLimit,
                                                          uint32_t fileSize, bool metaFiles);
    QRMTraceFileCollection() = default;
    virtual ~QRMTraceFileCollection();
    QRMTraceFileCollection(const QRMTraceFileCollection&) = delete;
    QRMTraceFileCollection& operator=(const QRMTraceFileCollection&) = delete;

    // fileLimit 0 keeps every file.
    virtual void init(TraceFileWriter* writer, const std::string& folder, const std::string& suffix,
                      uint32_t fileLimit, uint32_t fileSize, bool metaFiles);

    // The current file must have room (see freeSpace/rotate).
    void write(const void* data, uint32_t length);
    uint32_t freeSpace() const;
    void rotate(bool reopen);
    // targetFolder must end with "/".
    bool snapshot(const std::string& targetFolder);
    // Joins the moved files into folder + targetName, or (meta files on and no name) describes
    // them in folder/info.txt.
    bool collectSnapshot(const std::string& folder, const std::string& header, const std::string& targetName);

    void setObserver(QRMTraceFileCollectionObserver* observer) { observer_ = observer; }
    // Applies from the next rotation on; 0 keeps every file.
    void setFileLimit(uint32_t fileLimit) { fileLimit_ = fileLimit; }
    uint32_t fileLimit() const { return fileLimit_; }

    // "0x%08X" + suffix, and "0x%08X.meta".
    std::string fileName(uint32_t index) const;
    static std::string metaFileName(uint32_t index);

    const std::string& folder() const { return folder_; }
    uint32_t firstIndex() const { return firstIndex_; }
    uint32_t currentIndex() const { return currentIndex_; }
    uint32_t fileCount() const { return fileCount_; }
    const TraceDate& startTime() const { return startTime_; }

private:
    void openCurrentFile();
    void restart();

    TraceFileWriter* writer_ = nullptr;
    std::string folder_;
    std::string suffix_;
    uint32_t fileLimit_ = 0;
    uint32_t fileSize_ = 0;
    bool metaFiles_ = false;
    uint32_t firstIndex_ = 0;
    uint32_t currentIndex_ = 0;
    uint32_t fileCount_ = 1;
    uint32_t snapshotFirst_ = 0;
    uint32_t snapshotEnd_ = 0;
    std::unique_ptr<KernixTraceFile> fMemoryFile;
    QRMTraceFileCollectionObserver* observer_ = nullptr;
    TraceDate startTime_;
};
