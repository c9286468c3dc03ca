#include "placerd/daemon/service/PLNDaemonLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "kestros/log/Log.h"
#include "kestros/log/Sink.h"
#include "kestros/time/Clock.h"

namespace fs = std::filesystem;

namespace {

// Receives every enabled message of the process and keeps those within its levels on disk.
class RotatingSink final : public kestros::log::Sink {
public:
    RotatingSink(std::string name, int threshold, fs::path path) : name_(std::move(name)), threshold_(threshold), path_(std::move(path)) {}
    ~RotatingSink() override {
        if (fd_ >= 0) ::close(fd_);
    }
    bool open() {
        std::error_code ec;
        fs::create_directories(path_.parent_path(), ec);
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd_ < 0) return false;
        struct stat st;
        size_ = ::fstat(fd_, &st) == 0 ? uint64_t(st.st_size) : 0;
        return true;
    }
    void enableDisk(int level, uint64_t maxBytes) {
        std::lock_guard l(m_);
        diskLevel_ = level;
        maxBytes_ = maxBytes;
    }
    void write(const kestros::log::Record& r) override {
        std::lock_guard l(m_);
        if (fd_ < 0 || diskLevel_ < 0 || r.priority > threshold_ || r.priority > diskLevel_) return;
        std::string line = r.line();
        line.push_back('\n');
        if (size_ > 0 && size_ + line.size() > maxBytes_) rotate();
        if (fd_ < 0) return;
        if (::write(fd_, line.data(), line.size()) == ssize_t(line.size())) size_ += line.size();
    }

private:
    void rotate() {
        ::close(fd_);
        fd_ = -1;
        std::error_code ec;
        fs::rename(path_, fs::path(path_.string() + ".1"), ec);
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        size_ = 0;
    }

    std::mutex m_;
    std::string name_;
    int threshold_;
    fs::path path_;
    int fd_ = -1;
    uint64_t size_ = 0;
    int diskLevel_ = -1;
    uint64_t maxBytes_ = PLNDaemonLog::kMaxFileBytes;
};

std::mutex gMutex;
std::shared_ptr<RotatingSink>& current() {
    static auto* s = new std::shared_ptr<RotatingSink>;
    return *s;
}

}  // namespace

bool PLNDaemonLog::open(const std::string& name, int threshold, const fs::path& path) {
    auto sink = std::make_shared<RotatingSink>(name, threshold, path);
    if (!sink->open()) return false;
    std::lock_guard l(gMutex);
    if (current()) kestros::log::removeSink(current());
    current() = sink;
    kestros::log::addSink(sink);
    return true;
}

void PLNDaemonLog::enableDiskLogging(int diskLevel, uint64_t maxFileBytes) {
    std::lock_guard l(gMutex);
    if (current()) current()->enableDisk(diskLevel, maxFileBytes);
}

bool PLNDaemonLog::isOpen() {
    std::lock_guard l(gMutex);
    return current() != nullptr;
}

void PLNDaemonLog::closeForTests() {
    std::lock_guard l(gMutex);
    if (current()) kestros::log::removeSink(current());
    current().reset();
}
