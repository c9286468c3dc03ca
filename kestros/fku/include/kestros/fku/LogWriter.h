#pragma once
// Sinks of the log server. The server calls every hook on its own queue, one at a time.
#include <memory>
#include <string>

#include "kestros/dispatch/Group.h"
#include "kestros/fku/LogMessage.h"
#include "kestros/qpc/Object.h"

namespace kestros::fku {

class LogWriter {
public:
    virtual ~LogWriter();

    // Called once when the server starts (LogServer::start), or at once when the writer is added
    // to a started server.
    virtual void start() {}
    // Hands one emitted message to the writer; the default passes it to writeMessage.
    virtual void write(const LogMessagePtr& message);
    // Asks the writer to push out what it holds. A writer that finishes later enters the group
    // and leaves it when done; the default calls flushMessages.
    virtual void flush(dispatch::Group& group);

    virtual std::string getName() const { return "LogWriter"; }
    // {"kName": name}; writers add their own keys.
    virtual qpc::ObjectPtr getSimpleConfig() const;
    virtual qpc::ObjectPtr getFullConfig() const;

protected:
    virtual void writeMessage(const LogMessage& message) = 0;
    virtual void flushMessages() {}
};
using LogWriterPtr = std::shared_ptr<LogWriter>;

}  // namespace kestros::fku

namespace fku = ::kestros::fku;
