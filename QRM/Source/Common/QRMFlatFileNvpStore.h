#pragma once
// The properties as a flat text file, one "key=value" line per property. Every change rewrites
// the whole file and replaces it atomically, keeping the order of the lines already there.
#include <filesystem>
#include <map>
#include <string>

#include "QRM/Source/Common/QRMPersistentPropertyStore.h"

class QRMFlatFileNvpStore final : public QRMPersistentPropertyStore {
public:
    // A line holds at most kMaxLineSize - 1 characters before its line feed.
    static constexpr size_t kMaxLineSize = 512;
    // A file this large is not ours; it is neither read nor rewritten.
    static constexpr size_t kMaxFileBytes = 1024 * 1024;

    explicit QRMFlatFileNvpStore(std::filesystem::path path);
    QRMFlatFileNvpStore(const QRMFlatFileNvpStore&) = delete;
    QRMFlatFileNvpStore& operator=(const QRMFlatFileNvpStore&) = delete;

    // Whether a property can be stored as one valid line: no "=" in the key, no line breaks or
    // NUL in either, and short enough.
    static bool isStorable(const std::string& key, const std::string& value);

    bool set(const std::string& key, const std::string& value) override;
    bool load(std::map<std::string, std::string>& map) override;
    bool erase(const std::string& key) override;
    bool eraseAll() override;

    const std::filesystem::path& path() const { return path_; }

private:
    bool rewrite(const std::string& key, const std::string& value, bool erasing);

    std::filesystem::path path_;
};
