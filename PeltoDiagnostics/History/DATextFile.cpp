#include "PeltoDiagnostics/History/DATextFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestros/base/Strings.h"

namespace diagnostics {

DATextFile::DATextFile() : DATextFile(std::filesystem::path(), kDefaultBufferSize) {}

DATextFile::DATextFile(const std::filesystem::path& path, uint32_t bufferSize) : bufferSize_(bufferSize == 0 ? 1 : bufferSize) {
    if (!path.empty()) fileHandle_ = kestros::root::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

std::shared_ptr<DATextFile> DATextFile::textFileWithPath(const std::filesystem::path& path) {
    return std::make_shared<DATextFile>(path);
}

void DATextFile::enumerateUsingBlock(const Block& block) {
    isEnumerating_ = true;
    bool more = true;
    while (more && isEnumerating_) {
        // A negative count (refused by skipWithLines, but settable) would never count down to 0:
        // it skips nothing.
        if (skipCount_ > 0) {
            more = advanceToNextLine(nullptr);
            --skipCount_;
        } else {
            std::string bytes;
            more = advanceToNextLine(&bytes);
            std::optional<std::string> text;
            if (kestros::strings::isValidUtf8(bytes)) text = std::move(bytes);
            if (block) block(text, *this);
        }
    }
    resetEnumerator();
}

void DATextFile::end() { resetEnumerator(); }

void DATextFile::skipWithLines(int32_t count) {
    // There is no going back over lines: a negative count is refused and the pending skip stands.
    if (count >= 0) skipCount_ = count;
}

void DATextFile::resetEnumerator() {
    isEnumerating_ = false;
    skipCount_ = 0;
    currentLineIndex_ = 0;
}

std::string DATextFile::readDataOfLength(uint32_t length) {
    std::string out;
    if (!fileHandle_.valid() || length == 0) return out;
    out.resize(length);
    size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fileHandle_.get(), out.data() + got, length - got, static_cast<off_t>(offset_ + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of file, or a read error that ends the pass like it
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    offset_ += got;
    bytesRead_ += got;
    return out;
}

uint64_t DATextFile::currentOffset() const { return offset_; }

void DATextFile::seekToOffset(uint64_t offset) { offset_ = offset; }

void DATextFile::seekToBeginning() { offset_ = 0; }

uint64_t DATextFile::getOffsetAtLineIndex(size_t index) const {
    return index < linePositions_.size() ? linePositions_[index] : linePositions_.back();
}

std::string DATextFile::extractLine(size_t index) {
    if (index + 1 >= linePositions_.size()) return {};
    const uint64_t length = linePositions_[index + 1] - linePositions_[index] - 1;
    return readDataOfLength(static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX)));
}

bool DATextFile::searchForNextLineFromCurrentPosition(std::string* line) {
    if (line) {
        line->clear();
        line->reserve(bufferSize_);
    }
    const char breakByte = lineBreak_.empty() ? '\n' : lineBreak_[0];
    bool found = false;
    for (;;) {
        const std::string chunk = readDataOfLength(bufferSize_);
        if (chunk.empty()) break;
        const void* hit = std::memchr(chunk.data(), breakByte, chunk.size());
        if (!hit) {
            if (line) line->append(chunk);
            continue;
        }
        const size_t b = static_cast<size_t>(static_cast<const char*>(hit) - chunk.data());
        if (line && b > 0) line->append(chunk.data(), b);
        linePositions_.push_back(offset_ - chunk.size() + b + 1);
        found = true;
        break;
    }
    return found;
}

bool DATextFile::advanceToNextLine(std::string* line) {
    if (currentLineIndex_ < linePositions_.size()) seekToOffset(linePositions_[currentLineIndex_]);
    bool result;
    if (size_t(currentLineIndex_) + 1 < linePositions_.size()) {
        if (line) *line = extractLine(currentLineIndex_);
        result = true;
    } else {
        result = searchForNextLineFromCurrentPosition(line);
    }
    ++currentLineIndex_;
    return result;
}

}  // namespace diagnostics
