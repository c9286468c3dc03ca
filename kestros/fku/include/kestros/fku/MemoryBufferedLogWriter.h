#pragma once
// Keeps the newest messages in a bounded ring, for dumps after the fact, and hands them to a
// flush target on flush (or whenever the ring holds flushThreshold messages).
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "kestros/fku/LogWriter.h"

namespace kestros::fku {

class MemoryBufferedLogWriter : public LogWriter {
public:
    static constexpr size_t UNLIMITED = std::numeric_limits<size_t>::max();
    // The ring never holds more than this many messages, whatever capacity asks for.
    static constexpr size_t kMaxCapacity = 1u << 20;

    // capacity: messages kept (1 to kMaxCapacity). flushThreshold: buffered messages that make the
    // writer push to its target without a flush; UNLIMITED pushes only on flush.
    static std::shared_ptr<MemoryBufferedLogWriter> create(size_t capacity, size_t flushThreshold);
    MemoryBufferedLogWriter(size_t capacity, size_t flushThreshold);

    // The writer that flushed messages go to; none keeps them in the ring only.
    void setFlushTarget(LogWriterPtr target);

    size_t capacity() const { return capacity_; }
    size_t flushThreshold() const { return flushThreshold_; }
    // Messages dropped because the ring was full.
    size_t droppedCount() const;
    // The buffered messages, oldest first (safe from any thread).
    std::vector<LogMessagePtr> snapshot() const;

    void write(const LogMessagePtr& message) override;
    void flush(dispatch::Group& group) override;
    std::string getName() const override { return "MemoryBufferedLogWriter"; }
    qpc::ObjectPtr getFullConfig() const override;

protected:
    void writeMessage(const LogMessage&) override {}

private:
    void pushToTarget(dispatch::Group* group);

    const size_t capacity_;
    const size_t flushThreshold_;
    mutable std::mutex m_;
    std::deque<LogMessagePtr> ring_;
    size_t dropped_ = 0;
    LogWriterPtr target_;
};

}  // namespace kestros::fku

namespace fku = ::kestros::fku;
