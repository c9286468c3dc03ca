#pragma once
// The log server: the level of every log domain, the writers messages go to, and a serial queue
// on which every writer hook runs. All operations may be called from any queue.
//
// Configuration dictionaries (QPC):
//   simple: {"kDomainLogLevels": {domain: level (int64)}, "kDefaultLogLevel": level}
//   full:   the simple keys plus "kServerName", "kStarted", "kWriters" (array of writer
//           configurations) and "kTrackedLoggers" (array of {"kName", "kDomain"}).
// In "kDomainLogLevels" a level of 0 hands the domain back to the default level. Values that are
// not integers are ignored.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/dispatch/Group.h"
#include "kestros/fku/LogWriter.h"
#include "kestros/fku/MemoryBufferedLogWriter.h"
#include "kestros/fku/SharedSynchronizable.h"
#include "kestros/fku/StaticLogger.h"

namespace kestros::fku {

inline constexpr const char* kDomainLogLevelsKey = "kDomainLogLevels";
inline constexpr const char* kDefaultLogLevelKey = "kDefaultLogLevel";

class LogServer : public SharedSynchronizable<LogServer> {
public:
    static constexpr LogLevel kInitialDefaultLevel = level::kInfo;
    // Domains beyond this count (from configurations or loggers) are not tracked; their loggers
    // follow the default level.
    static constexpr size_t kMaxDomains = 4096;

    // memoryWriter may be null; when given it is the first writer.
    LogServer(std::string name, std::shared_ptr<MemoryBufferedLogWriter> memoryWriter);
    ~LogServer() override;

    const std::string& getName() const { return name_; }
    const std::shared_ptr<MemoryBufferedLogWriter>& getMemoryWriter() const { return memoryWriter_; }

    void addWriter(LogWriterPtr writer);
    // Calls every writer's start hook once; messages are delivered before and after.
    void start();
    bool isStarted() const;

    void updateConfig(const qpc::ObjectPtr& config);
    qpc::ObjectPtr getConfig() const;
    qpc::ObjectPtr getSimpleConfig() const;

    // Every writer flushes after the messages submitted before this call; the group empties when
    // they are all done.
    dispatch::Group flush();

    LogLevel getDefaultLevel() const;
    void setDefaultLevel(LogLevel l);
    LogLevel getDomainLevel(const std::string& domain) const;
    // kDefault hands the domain back to the default level.
    void setDomainLevel(const std::string& domain, LogLevel l);

    // Hands a message to every writer, in submission order, on the server queue.
    void submit(LogMessagePtr message);

    void registerTrackedLogger(const std::string& domain, std::weak_ptr<TrackedLogger> logger);

    // The shared level cell of a domain (used by StaticLogger).
    std::shared_ptr<detail::DomainLevel> domainLevel_(const std::string& domain);

protected:
    virtual void fillLogWriterFullConfig_sync(qpc::Object& config) const;
    virtual void fillLogWriterSimpleConfig_sync(qpc::Object& config) const;
    virtual void fillLoggerFullConfig_sync(qpc::Object& config) const;
    virtual void fillLoggerSimpleConfig_sync(qpc::Object& config) const;

private:
    struct Domain {
        std::shared_ptr<detail::DomainLevel> cell;
        bool explicitLevel = false;
    };
    void applyDomainLevelLocked(const std::string& domain, LogLevel l);
    std::vector<LogWriterPtr> writersCopy() const;

    const std::string name_;
    const std::shared_ptr<MemoryBufferedLogWriter> memoryWriter_;
    mutable std::mutex m_;
    std::vector<LogWriterPtr> writers_;
    bool started_ = false;
    LogLevel defaultLevel_ = kInitialDefaultLevel;
    std::map<std::string, Domain> domains_;
    std::shared_ptr<detail::DomainLevel> overflowCell_;
    std::vector<std::pair<std::string, std::weak_ptr<TrackedLogger>>> tracked_;
};
using LogServerPtr = std::shared_ptr<LogServer>;

}  // namespace kestros::fku

namespace fku = ::kestros::fku;
