#pragma once
// The file sink behind the radio stack's text log while global logging is on. Each file is named
// after the local time it was opened ("Telvane-YYYY-MM-DD-hh-mm-ss.txt"), a new one starts once
// the size limit is passed, "latest-global-log.txt" links to the newest, and after every opening
// the older files move into the baseband crash-log directory, where the total is kept under 1 GiB
// by erasing the oldest.
//
// openNextFile, write and sync run on the caller's thread under the sink's own lock: the text log
// (opening on a switch) and the radio-stack log (writing) reach the one sink under different locks
// of theirs. The archive job runs on the serial "globals" queue.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/fku/LogServer.h"
#include "kestros/time/Clock.h"

class GlobalLogFile {
public:
    // The size limit the text log opens files with (32 MiB).
    static constexpr uint32_t kDefaultSizeLimit = 33554432;
    // The archive is trimmed down below this total.
    static constexpr uint64_t kArchiveLimitBytes = 1073741824;
    // Openings within one second that would reuse a name get "_001".. "_999" instead, so an
    // earlier file is never written over.
    static constexpr int kMaxNameSuffix = 999;

    static constexpr const char* kFilePrefix = "Telvane-";
    static constexpr const char* kLegacyFilePrefix = "GlobalLogs-";
    static constexpr const char* kLatestLinkName = "latest-global-log.txt";

    // The process-wide sink.
    static GlobalLogFile& shared();

    // logServer: where the sink's own messages go; null uses the daemon's log server.
    explicit GlobalLogFile(std::shared_ptr<fku::LogServer> logServer = nullptr);
    ~GlobalLogFile();
    GlobalLogFile(const GlobalLogFile&) = delete;
    GlobalLogFile& operator=(const GlobalLogFile&) = delete;

    // Closes the current file and opens the next one with this limit, then queues the archive
    // run. A failed opening leaves the sink silent until the next successful one.
    void openNextFile(uint32_t limit);
    // openNextFile unless a file is open already (checked under the sink's lock): for a log that
    // joins the file another log of the process opened.
    void openUnlessOpen(uint32_t limit);
    // The result of write(2), or -1 (nothing counted) while no file is open.
    ssize_t write(const void* bytes, size_t length);
    // fsync of the open file, if any.
    void sync();

    // The archive job; runs on queue() only.
    void archiveLogs(const std::string& currentName);

    bool isOpen() const { return fd_ >= 0; }
    // The bare name of the current file ("" before the first opening).
    const std::string& currentFileName() const { return currentName_; }
    uint32_t bytesWritten() const { return bytesWritten_; }
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

    // Valid after the first opening.
    const std::string& directory() const { return directory_; }
    const std::string& linkPath() const { return linkPath_; }
    const std::string& archiveDirectory() const { return archiveDirectory_; }

    // "Telvane-2016-03-07-09-05-02.txt" for that local time.
    static std::string makeFileName(const kestros::time::LocalTime& t);

private:
    void initPaths();
    fku::StaticLogger logger(const char* name) const;
    // Opens a name no file in the directory or the archive has yet; -1 on failure.
    int openUnique(const std::string& baseName, std::string& chosenName);

    std::shared_ptr<fku::LogServer> logServer_;
    std::once_flag pathsOnce_;
    std::string directory_;
    std::string linkPath_;
    std::string archiveDirectory_;

    int fd_ = -1;
    std::string currentName_;
    // The name being written now, shared with queued archive runs: a run that starts after a
    // later opening must not move that later file away from under the writer.
    struct Live {
        std::mutex m;
        std::string name;
    };
    std::shared_ptr<Live> live_ = std::make_shared<Live>();
    uint32_t bytesWritten_ = 0;
    uint32_t limit_ = UINT32_MAX;
    // Recursive: a write past the limit opens the next file.
    std::recursive_mutex fileMutex_;
    kestros::dispatch::QueuePtr queue_;
};
