#include "Telvane/Source/Logging/QRMLogWriter.h"

#include <mutex>

#include "Telvane/Source/Logging/QRMTextLog.h"
#include "kestros/base/Singleton.h"

namespace {
std::mutex gSinkMutex;
std::shared_ptr<QRMLogSink> gSink;
std::once_flag gResetOnce;

void registerReset() {
    std::call_once(gResetOnce, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard<std::mutex> lock(gSinkMutex);
            gSink.reset();
        });
    });
}
}  // namespace

QRMLogSink::~QRMLogSink() = default;

void installQRMLogSink(std::shared_ptr<QRMLogSink> sink) {
    registerReset();
    std::lock_guard<std::mutex> lock(gSinkMutex);
    gSink = std::move(sink);
}

std::shared_ptr<QRMLogSink> installedQRMLogSink() {
    registerReset();
    std::lock_guard<std::mutex> lock(gSinkMutex);
    return gSink;
}

std::shared_ptr<QRMLogSink> currentQRMLogSink() {
    if (auto installed = installedQRMLogSink()) return installed;
    return QRMTextLog::instance();
}

std::shared_ptr<QRMLogWriter> QRMLogWriter::create(std::shared_ptr<QRMLogSink> sink) {
    return fku::make_shared_ptr<QRMLogWriter>(std::move(sink));
}

QRMLogWriter::QRMLogWriter(std::shared_ptr<QRMLogSink> sink)
    : fku::SharedSynchronizable<QRMLogWriter>("QRMLogWriter"), sink_(std::move(sink)) {}

QRMLogSink& QRMLogWriter::sink() {
    // The server calls the hooks one at a time on its queue, so this needs no lock.
    if (sink_) return *sink_;
    // Only the installed log is kept: a line that comes before the radio-stack log has installed
    // itself goes to the stand-in, and the lines after it still reach the radio-stack log.
    if (auto installed = installedQRMLogSink()) {
        sink_ = std::move(installed);
        return *sink_;
    }
    standIn_ = QRMTextLog::instance();
    return *standIn_;
}

void QRMLogWriter::writeMessage(const fku::LogMessage& message) { sink().formatLine(message); }

void QRMLogWriter::flushMessages() { sink().sync(); }
