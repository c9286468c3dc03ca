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

std::shared_ptr<QRMLogSink> currentQRMLogSink() {
    registerReset();
    {
        std::lock_guard<std::mutex> lock(gSinkMutex);
        if (gSink) return gSink;
    }
    return QRMTextLog::instance();
}

std::shared_ptr<QRMLogWriter> QRMLogWriter::create(std::shared_ptr<QRMLogSink> sink) {
    return fku::make_shared_ptr<QRMLogWriter>(std::move(sink));
}

QRMLogWriter::QRMLogWriter(std::shared_ptr<QRMLogSink> sink)
    : fku::SharedSynchronizable<QRMLogWriter>("QRMLogWriter"), sink_(std::move(sink)) {}

QRMLogSink& QRMLogWriter::sink() {
    // The server calls the hooks one at a time on its queue, so this needs no lock.
    if (!sink_) sink_ = currentQRMLogSink();
    return *sink_;
}

void QRMLogWriter::writeMessage(const fku::LogMessage& message) { sink().formatLine(message); }

void QRMLogWriter::flushMessages() { sink().sync(); }
