#pragma once

// Reads a text file line by line without loading it whole: fixed-size chunks are searched for the
// line-break byte, and the start offset of every line found is kept, so that a second pass over
// the same reader re-reads the known lines directly instead of searching again. The block can end
// the pass or pass over lines without receiving them through the control it is handed.
//
// A line runs from its start up to, not including, the break byte (a carriage return before it
// stays in the line). A missing or unreadable file reads as an empty one; read errors end a pass
// like the end of the file. One thread at a time; the block runs on the caller's thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/root/Files.h"

namespace diagnostics {

// What a block may do with the pass it is called from.
class DATextFileEnumeratorControl {
public:
    virtual ~DATextFileEnumeratorControl() = default;
    // Ends the pass after the current line.
    virtual void end() = 0;
    // Passes over that many lines (not read into memory) before the block is called again. A
    // negative count is refused (the pending skip stands).
    virtual void skipWithLines(int32_t count) = 0;
};

class DATextFile : public DATextFileEnumeratorControl {
public:
    // The line (none when its bytes are not UTF-8) and the reader's control.
    using Block = std::function<void(const std::optional<std::string>& line, DATextFileEnumeratorControl& control)>;

    static constexpr uint32_t kDefaultBufferSize = 1024;

    // No file: every pass delivers one empty line.
    DATextFile();
    // path is a real path (a device path goes through DADevicePath first).
    explicit DATextFile(const std::filesystem::path& path, uint32_t bufferSize = kDefaultBufferSize);
    static std::shared_ptr<DATextFile> textFileWithPath(const std::filesystem::path& path);

    // One pass from the first line; returns when the pass ends. The block is called for the last
    // line too: a file ending in a break delivers a final empty line.
    void enumerateUsingBlock(const Block& block);

    void end() override;
    void skipWithLines(int32_t count) override;
    // Not enumerating, no pending skips, back at line 0 (the offset index stays).
    void resetEnumerator();

    // The lower steps of a pass.
    std::string readDataOfLength(uint32_t length);
    uint64_t currentOffset() const;
    void seekToOffset(uint64_t offset);
    void seekToBeginning();
    uint64_t getOffsetAtLineIndex(size_t index) const;
    std::string extractLine(size_t index);
    bool searchForNextLineFromCurrentPosition(std::string* line);
    bool advanceToNextLine(std::string* line);

    bool hasFileHandle() const { return fileHandle_.valid(); }
    uint32_t bufferSize() const { return bufferSize_; }
    void setBufferSize(uint32_t size) { bufferSize_ = size == 0 ? 1 : size; }
    const std::vector<uint64_t>& linePositions() const { return linePositions_; }
    const std::string& lineBreak() const { return lineBreak_; }
    int32_t skipCount() const { return skipCount_; }
    void setSkipCount(int32_t count) { skipCount_ = count; }
    bool isEnumerating() const { return isEnumerating_; }
    void setIsEnumerating(bool value) { isEnumerating_ = value; }
    uint32_t currentLineIndex() const { return currentLineIndex_; }
    void setCurrentLineIndex(uint32_t index) { currentLineIndex_ = index; }
    bool cancelEnumeration() const { return cancelEnumeration_; }
    void setCancelEnumeration(bool value) { cancelEnumeration_ = value; }

    // Bytes read from the file so far (all passes): what shows that known lines are not searched
    // again and that the file is never read whole.
    uint64_t bytesRead() const { return bytesRead_; }

private:
    kestros::root::UniqueFd fileHandle_;
    uint64_t offset_ = 0;
    uint32_t bufferSize_ = kDefaultBufferSize;
    std::vector<uint64_t> linePositions_{0};
    std::string lineBreak_ = "\n";
    int32_t skipCount_ = 0;
    bool isEnumerating_ = false;
    uint32_t currentLineIndex_ = 0;
    bool cancelEnumeration_ = false;
    uint64_t bytesRead_ = 0;
};

}  // namespace diagnostics
