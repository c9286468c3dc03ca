#pragma once
// A trace file filled in memory as a ring and written to disk in one piece, so that trace
// writers never wait for the disk.
#include <cstdint>
#include <memory>
#include <string>

class QRMTraceFile {
public:
    virtual ~QRMTraceFile() = default;
    virtual int append(const void* bytes, uint32_t length) = 0;
    virtual bool writeToDisk() = 0;
    virtual uint32_t size() const = 0;
    virtual uint32_t capacity() const = 0;
    virtual uint32_t freeSpace() const = 0;
};

class KernixTraceFile : public QRMTraceFile {
public:
    enum State { kStateInMemory = 0, kStateInDisk = 1 };
    // When full, overwrite the oldest bytes; otherwise new bytes are dropped.
    static constexpr uint32_t kFlagOverwrite = 1u << 0;

    // capacity must be a power of two.
    KernixTraceFile(std::string path, uint32_t capacity, uint32_t flags);
    ~KernixTraceFile() override = default;
    KernixTraceFile(const KernixTraceFile&) = delete;
    KernixTraceFile& operator=(const KernixTraceFile&) = delete;

    // Bytes accepted; at most capacity bytes per call.
    int append(const void* bytes, uint32_t length) override;
    bool writeToDisk() override;
    uint32_t size() const override { return held_; }
    uint32_t capacity() const override { return capacity_; }
    uint32_t freeSpace() const override { return capacity_ - held_; }

    State getState() const { return state_; }
    const std::string& path() const { return path_; }

private:
    State state_ = kStateInMemory;
    std::string path_;
    std::unique_ptr<uint8_t[]> buffer_;
    uint32_t appended_ = 0;
    uint32_t start_ = 0;
    uint32_t held_ = 0;
    uint32_t capacity_;
    uint32_t flags_;
};
