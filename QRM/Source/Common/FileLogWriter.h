#pragma once
// Writes one log file at a time into a log folder under fresh time-stamped names. Users
// serialise access themselves (the log trace holds its own lock around open, fill and close).
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

class LogWriter {
public:
    virtual void setFolder(const std::string& path) = 0;
    virtual ~LogWriter();
    virtual int countLogs() = 0;
    virtual bool open(const char* name) = 0;
    virtual void close() = 0;
    virtual void print(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void appendToLast(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void write(const void* data, size_t length) = 0;
    virtual void makeUniqueName(char* buffer, size_t size) = 0;
};

class FileLogWriter : public LogWriter {
public:
    static constexpr size_t kBaseNameBytes = 96;

    FileLogWriter() = default;
    FileLogWriter(const FileLogWriter&) = delete;
    FileLogWriter& operator=(const FileLogWriter&) = delete;
    // An open file stays open: its users close it.
    ~FileLogWriter() override;

    // Kept with a trailing "/".
    void setFolder(const std::string& path) override;
    // Entries in the folder named "log..." that are not directories; 0 when it cannot be read.
    int countLogs() override;
    // name: the path to open (at most 95 characters used); null or empty: the next free
    // "<folder>log-YYYY-MM-DD-hh-mm-ss[-i].txt" by local time.
    bool open(const char* name) override;
    void close() override;
    void print(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    // Appends to the last generated file, only while no file is open.
    void appendToLast(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void write(const void* data, size_t length) override;
    void makeUniqueName(char* buffer, size_t size) override;

    const std::string& folder() const { return folder_; }
    // The last generated base name (without ".txt"); "" before the first.
    std::string lastBaseName() const { return lastBase_; }
    bool isOpen() const { return file_ != nullptr; }

private:
    FILE* file_ = nullptr;
    std::string folder_;
    char lastBase_[kBaseNameBytes] = {};
};

// The daemon's one writer.
FileLogWriter& getFileLogWriter();
