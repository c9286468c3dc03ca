#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestros::log {

// One message as sinks see it. The views are valid during Sink::write only.
struct Record {
    int priority;
    std::string_view identity;
    pid_t pid;
    std::string_view message;
    int64_t wallNanoseconds;  // of the process clock

    // "<identity>[<pid>] <priority name>: <message>"
    std::string line() const;
};

// Receives every enabled message. write() may be called from any thread; calls into one sink are
// serialised by the log, in the order of the messages.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const Record& record) = 0;
    // Asked after each write: a failure of this sink that the log should report (to the other
    // sinks and stderr), handed over once.
    virtual std::optional<std::string> takeFailure() { return std::nullopt; }
};

void addSink(std::shared_ptr<Sink> sink);
void removeSink(const std::shared_ptr<Sink>& sink);
// The stderr sink is installed by default.
void setStderrEnabled(bool enabled);

// Each line to stderr in one write.
class StderrSink final : public Sink {
public:
    void write(const Record& record) override;
};

// Appends "<UTC time> <line>" to a file, creating its folder as needed. When the folder or the
// file cannot be made, opened or written, the log reports it once (at error priority, to the other
// sinks and to stderr) and the sink tries again with the next message; after it worked again, a
// new failure is reported again.
class FileSink final : public Sink {
public:
    explicit FileSink(std::filesystem::path path);
    ~FileSink() override;
    // <root>/var/log/<identity>.log
    static std::shared_ptr<FileSink> forIdentity(std::string_view identity);

    const std::filesystem::path& path() const { return path_; }
    void write(const Record& record) override;
    // Opens the file now rather than at the first message (openlog's kLogNDelay); false when it
    // cannot, with the failure kept as write() would.
    bool open();
    // The failure not reported yet, once: "cannot write the log file <path>: <reason>".
    std::optional<std::string> takeFailure() override;

private:
    void failed(std::string text);

    std::filesystem::path path_;
    int fd_ = -1;
    bool failing_ = false;
    std::optional<std::string> unreported_;
};

// Keeps the lines for tests: install(), run the code, look at lines().
class CaptureSink final : public Sink {
public:
    // A new capture sink, already added to the log.
    static std::shared_ptr<CaptureSink> install();
    // Removes it from the log (the lines stay).
    void uninstall();

    void write(const Record& record) override;

    std::vector<std::string> lines() const;     // full lines, as Record::line()
    std::vector<std::string> messages() const;  // the messages alone
    std::vector<int> priorities() const;
    bool contains(std::string_view text) const;  // any line containing text
    size_t count(std::string_view text) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> messages_;
    std::vector<int> priorities_;
};

}  // namespace kestros::log
