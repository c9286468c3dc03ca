#pragma once
// Byte devices the radio-stack log can mirror its text to, and the debug console written out by
// the privileged helper on the daemon's behalf.
#include <cstddef>
#include <cstdint>

#include "Telvane/Helper/Shared/Client/TVNHelper.h"

class QRMPolledIO {
public:
    QRMPolledIO() = default;
    QRMPolledIO(const QRMPolledIO&) = delete;
    QRMPolledIO& operator=(const QRMPolledIO&) = delete;
    virtual ~QRMPolledIO();

    // Bytes read into data, at most length.
    virtual int32_t read(void* data, size_t length) = 0;
    // Bytes taken by the device.
    virtual int32_t write(const void* data, size_t length) = 0;
    virtual void setOption(int32_t value);

private:
    uint32_t words_[3] = {0, 0, 0};
    void* block_ = nullptr;
};

class KernixDebugConsole : public QRMPolledIO {
public:
    // One helper request carries at most this many bytes; the rest of a longer write is dropped.
    static constexpr size_t kStagingBytes = 1024;

    explicit KernixDebugConsole(TVNHelperRef helper);
    ~KernixDebugConsole() override;

    int32_t read(void* data, size_t length) override;
    int32_t write(const void* data, size_t length) override;

protected:
    // The helper round trip; the count the helper reports, 0 when the request fails.
    virtual int32_t send(const uint8_t* bytes, size_t length);

private:
    TVNHelperRef helper_;
    uint8_t staging_[kStagingBytes];
};

// The log-settings switch "kConsoleLogEnabled": on attaches a console on the root helper to the
// radio-stack log (nothing when no helper is available), off removes it. True when a console is
// attached afterwards.
bool setDebugConsoleLogging(bool enabled);
