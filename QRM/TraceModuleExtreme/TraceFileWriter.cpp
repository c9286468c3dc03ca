#include "QRM/TraceModuleExtreme/TraceFileWriter.h"

#include "QRM/TraceModuleExtreme/TraceFileUtilities.h"

TraceFileWriter::~TraceFileWriter() {
    waitUntilIdle();
    ATQThread last;
    {
        ATQMutexLocker lock(mutex_);
        last = std::move(thread_);
    }
    if (last.started()) last.join();
}

void TraceFileWriter::enqueue(bool deleteAfter, KernixTraceFile* file) { push({deleteAfter, file, {}}); }

void TraceFileWriter::enqueueRemoval(std::string path) { push({false, nullptr, std::move(path)}); }

void TraceFileWriter::push(Item item) {
    ATQThread finished;
    {
        ATQMutexLocker lock(mutex_);
        queue_.push_back(std::move(item));
        if (threadState_ != kNoThread) return;
        threadState_ = kThreadRunning;
        // The previous worker has left the loop; it is joined below, outside the lock.
        finished = std::move(thread_);
        thread_ = ATQThreadSpawn("TraceFileWriter", [this] { run(); });
        if (!thread_.started()) {
            // No thread to be had: write here rather than lose the file.
            threadState_ = kNoThread;
        }
    }
    if (finished.started()) finished.join();
    bool inline_ = false;
    {
        ATQMutexLocker lock(mutex_);
        inline_ = threadState_ == kNoThread && !thread_.started();
        if (inline_) threadState_ = kThreadRunning;
    }
    if (inline_) run();
}

void TraceFileWriter::run() {
    mutex_.lock();
    while (!queue_.empty()) {
        Item item = queue_.front();
        mutex_.unlock();
        if (item.file) {
            item.file->writeToDisk();
            if (item.deleteAfter) delete item.file;
        } else {
            removeFile(item.removePath);
        }
        mutex_.lock();
        // Only now, so that waitUntilIdle sees the file on disk.
        queue_.pop_front();
    }
    if (waiters_ > 0) condition_.broadcast();
    threadState_ = kNoThread;
    mutex_.unlock();
}

void TraceFileWriter::waitUntilIdle() {
    ATQMutexLocker lock(mutex_);
    ++waiters_;
    while (!queue_.empty()) condition_.wait(mutex_);
    --waiters_;
}
