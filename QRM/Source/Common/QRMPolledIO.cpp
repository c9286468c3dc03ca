#include "QRM/Source/Common/QRMPolledIO.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "QRM/Source/Common/QRMLog.h"
#include "Telvane/Helper/Shared/Client/TVNHelperClient.h"

QRMPolledIO::~QRMPolledIO() { std::free(block_); }

void QRMPolledIO::setOption(int32_t) {}

KernixDebugConsole::KernixDebugConsole(TVNHelperRef helper) : helper_(std::move(helper)) {}

KernixDebugConsole::~KernixDebugConsole() = default;

int32_t KernixDebugConsole::read(void*, size_t) { return 0; }

int32_t KernixDebugConsole::write(const void* data, size_t length) {
    if (!helper_ || !data) return 0;
    size_t n = length < kStagingBytes ? length : kStagingBytes;
    std::memcpy(staging_, data, n);
    return send(staging_, n);
}

int32_t KernixDebugConsole::send(const uint8_t* bytes, size_t length) {
    int32_t written = 0;
    TVNHelperResult result = TVNHelperWriteConsole(helper_, bytes, length, &written);
    if (!result.ok()) return 0;
    return written;
}

bool setDebugConsoleLogging(bool enabled) {
    TVNHelperRef helper = enabled ? getRootHelper() : nullptr;
    QRMLog::instance().setPolledIO(helper ? new KernixDebugConsole(std::move(helper)) : nullptr);
    return QRMLog::instance().hasPolledIO();
}
