#include "kestros/fku/LogWriter.h"

#include "kestros/fku/MemoryBufferedLogWriter.h"

#include <algorithm>

namespace kestros::fku {

LogWriter::~LogWriter() = default;

void LogWriter::write(const LogMessagePtr& message) {
    if (message) writeMessage(*message);
}

void LogWriter::flush(dispatch::Group&) { flushMessages(); }

qpc::ObjectPtr LogWriter::getSimpleConfig() const {
    auto d = qpc::Object::dictionary();
    d->set("kName", qpc::Object::string(getName()));
    return d;
}

qpc::ObjectPtr LogWriter::getFullConfig() const { return getSimpleConfig(); }

std::shared_ptr<MemoryBufferedLogWriter> MemoryBufferedLogWriter::create(size_t capacity, size_t flushThreshold) {
    return std::make_shared<MemoryBufferedLogWriter>(capacity, flushThreshold);
}

MemoryBufferedLogWriter::MemoryBufferedLogWriter(size_t capacity, size_t flushThreshold)
    : capacity_(std::clamp<size_t>(capacity, 1, kMaxCapacity)), flushThreshold_(std::max<size_t>(flushThreshold, 1)) {}

void MemoryBufferedLogWriter::setFlushTarget(LogWriterPtr target) {
    std::lock_guard l(m_);
    target_ = std::move(target);
}

size_t MemoryBufferedLogWriter::droppedCount() const {
    std::lock_guard l(m_);
    return dropped_;
}

std::vector<LogMessagePtr> MemoryBufferedLogWriter::snapshot() const {
    std::lock_guard l(m_);
    return {ring_.begin(), ring_.end()};
}

void MemoryBufferedLogWriter::write(const LogMessagePtr& message) {
    if (!message) return;
    bool push = false;
    {
        std::lock_guard l(m_);
        if (ring_.size() == capacity_) {
            ring_.pop_front();
            ++dropped_;
        }
        ring_.push_back(message);
        push = target_ && flushThreshold_ != UNLIMITED && ring_.size() >= flushThreshold_;
    }
    if (push) pushToTarget(nullptr);
}

void MemoryBufferedLogWriter::flush(dispatch::Group& group) { pushToTarget(&group); }

void MemoryBufferedLogWriter::pushToTarget(dispatch::Group* group) {
    std::deque<LogMessagePtr> out;
    LogWriterPtr target;
    {
        std::lock_guard l(m_);
        if (!target_) return;  // no target: the ring is the record
        target = target_;
        out.swap(ring_);
    }
    for (const auto& m : out) target->write(m);
    if (group) target->flush(*group);
}

qpc::ObjectPtr MemoryBufferedLogWriter::getFullConfig() const {
    auto d = getSimpleConfig();
    std::lock_guard l(m_);
    d->set("kCapacity", qpc::Object::uint64(capacity_));
    d->set("kBuffered", qpc::Object::uint64(ring_.size()));
    d->set("kDropped", qpc::Object::uint64(dropped_));
    return d;
}

}  // namespace kestros::fku
