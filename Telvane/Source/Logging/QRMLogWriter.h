#pragma once
// The log server's writer that feeds the radio stack's text log: every emitted message becomes
// one line there, and a server flush syncs that log (and with it the global log file).
#include <memory>
#include <string>

#include "kestros/fku/LogWriter.h"
#include "kestros/fku/SharedSynchronizable.h"

// What the writer needs of the radio stack's text log.
class QRMLogSink {
public:
    virtual ~QRMLogSink();
    // Appends one formatted line and writes the pending text out (no file sync).
    virtual void formatLine(const fku::LogMessage& message) = 0;
    // Writes the pending text out and syncs the global log file.
    virtual void sync() = 0;
};

// The radio stack's text log installs itself here when it starts; until then (and in a daemon
// without it) the minimal text log of QRMTextLog.h serves.
void installQRMLogSink(std::shared_ptr<QRMLogSink> sink);
// The installed sink, or null before the installation.
std::shared_ptr<QRMLogSink> installedQRMLogSink();
std::shared_ptr<QRMLogSink> currentQRMLogSink();

class QRMLogWriter : public fku::LogWriter, public fku::SharedSynchronizable<QRMLogWriter> {
public:
    // sink null: the installed sink, looked up at the first message after its installation (not
    // while the log server is still being created); the lines before it go to the stand-in.
    static std::shared_ptr<QRMLogWriter> create(std::shared_ptr<QRMLogSink> sink = nullptr);

    std::string getName() const override { return "QRMLogWriter"; }

    explicit QRMLogWriter(std::shared_ptr<QRMLogSink> sink);

protected:
    void writeMessage(const fku::LogMessage& message) override;
    void flushMessages() override;

private:
    QRMLogSink& sink();

    std::shared_ptr<QRMLogSink> sink_;
    // Kept alive for the line being written; asked again for the next one.
    std::shared_ptr<QRMLogSink> standIn_;
};
