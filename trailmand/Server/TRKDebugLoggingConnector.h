#pragma once

// A connector that keeps an append-only text log of the items it is told about (created, updated,
// removed), with a "delay" line wherever more than a quarter second passed between two events. It
// is a tool for people chasing timing problems on internal builds; nothing in the daemon attaches
// one by itself.
//
// Activity payloads are the wearer's data: the log gives their size, never their bytes, and on a
// build that is not internal no file is opened at all.

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "kestros/base/UUID.h"
#include "trailmand/Server/TRKAdvertisableItem.h"
#include "trailmand/Server/TRKPivantaItem.h"
#include "trailmand/Server/TRKTextHelpers.h"

namespace trailmand {

class TRKPivantaManager;

// The interface of an item connector, in the order the manager calls it. Items are the stored
// items of the manager (local resumable items and the remote items received from other devices).
class TRKPivantaItemConnectorProtocol {
public:
    virtual ~TRKPivantaItemConnectorProtocol() = default;
    virtual bool acceptsItem(const TRKPivantaItemPtr& item) = 0;
    virtual void addItem(const TRKPivantaItemPtr& item) = 0;
    virtual void itemChanged(const TRKPivantaItemPtr& item) = 0;
    virtual void removeItem(const TRKPivantaItemPtr& item) = 0;
    virtual std::vector<TRKPivantaItemPtr> items() = 0;
    virtual void suspend() = 0;
    virtual void resume() = 0;
    virtual void terminate() = 0;
    virtual void flush() = 0;
    virtual std::string statusString() = 0;
    virtual std::shared_ptr<TRKPivantaManager> pivantaManager() const = 0;
};

class TRKDebugLoggingConnector final : public TRKPivantaItemConnectorProtocol {
public:
    static constexpr const char* kDefaultLogFileName = "trailmand.log";
    // More than this many seconds between two events gets a delay line.
    static constexpr double kDelayLineThreshold = 0.25;

    // The log file "trailmand.log" in the daemon's temporary directory.
    explicit TRKDebugLoggingConnector(std::shared_ptr<TRKPivantaManager> manager);
    TRKDebugLoggingConnector(std::shared_ptr<TRKPivantaManager> manager, const std::string& path);
    // Closes the file without a line.
    ~TRKDebugLoggingConnector() override;
    TRKDebugLoggingConnector(const TRKDebugLoggingConnector&) = delete;
    TRKDebugLoggingConnector& operator=(const TRKDebugLoggingConnector&) = delete;

    // The daemon's temporary directory under the device root; relative log paths land there.
    static std::filesystem::path temporaryDirectory();

    bool acceptsItem(const TRKPivantaItemPtr&) override { return true; }
    void addItem(const TRKPivantaItemPtr& item) override;
    void itemChanged(const TRKPivantaItemPtr&) override {}
    void removeItem(const TRKPivantaItemPtr& item) override;
    std::vector<TRKPivantaItemPtr> items() override { return {}; }
    void suspend() override {}
    void resume() override {}
    void terminate() override {}
    void flush() override {}
    std::string statusString() override;
    std::shared_ptr<TRKPivantaManager> pivantaManager() const override { return pivantaManager_; }

    // Ends the open file with a terminate line and starts the one at path (relative to the
    // temporary directory) with a header. On a build that is not internal nothing is opened.
    void setLogFilePath(const std::string& path);
    void updateItem(const TRKPivantaItemPtr& item);
    // The same lines for the local advertisable items, which carry no bundle identifier.
    void addItem(const TRKAdvertisableItemPtr& item);
    void updateItem(const TRKAdvertisableItemPtr& item);
    void removeItem(const TRKAdvertisableItemPtr& item);
    // Formats and writes the text while a file is open (whether or not logging is paused).
    template <class... Args>
    void logString(fmt::format_string<Args...> format, Args&&... args) {
        writeText(fmt::format(format, std::forward<Args>(args)...));
    }
    // A delay line when more than a quarter second passed since the last line.
    void logTimeDelta();
    void pauseLogging() { paused_ = true; }
    void resumeLogging() { paused_ = false; }

    bool isPaused() const { return paused_; }
    bool isFileOpen() const;
    std::optional<std::filesystem::path> loggingFileURL() const;

private:
    // What a line says of an item, read once so that no item lock is held while writing.
    struct ItemFields {
        kestros::UUID uuid;
        std::optional<std::string> title;
        std::optional<std::string> bundleIdentifier;
        std::optional<Bytes> encodedUserInfo;
    };
    static ItemFields fieldsOf(const TRKPivantaItemPtr& item);
    static ItemFields fieldsOf(const TRKAdvertisableItemPtr& item);
    void writeCreate(const ItemFields& item);
    void writeUpdate(const ItemFields& item);
    void writeRemove(const ItemFields& item);
    void writeText(const std::string& text);
    void closeFile();

    std::shared_ptr<TRKPivantaManager> pivantaManager_;
    // Items change on several queues; a line is written whole. Recursive: opening writes lines.
    mutable std::recursive_mutex m_;
    std::FILE* file_ = nullptr;
    std::optional<std::filesystem::path> loggingFileURL_;
    // Monotonic seconds of the last line written.
    std::optional<double> lastLogEntryTime_;
    std::atomic<bool> paused_{false};
};

}  // namespace trailmand
