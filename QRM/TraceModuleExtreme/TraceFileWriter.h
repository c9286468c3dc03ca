#pragma once
// The trace module's background writer: files handed to it are written out on its own thread,
// in order, so that the producers of trace data never wait for the disk.
#include <deque>
#include <string>

#include "QRM/TraceModuleExtreme/KernixTraceFile.h"
#include "kestros/atq/ATQCondition.h"
#include "kestros/atq/ATQMutex.h"
#include "kestros/atq/ATQThread.h"

class TraceFileWriter {
public:
    TraceFileWriter() = default;
    // Waits until every queued file is on disk.
    ~TraceFileWriter();
    TraceFileWriter(const TraceFileWriter&) = delete;
    TraceFileWriter& operator=(const TraceFileWriter&) = delete;

    // Takes the file; with deleteAfter it is destroyed once written (else the caller keeps
    // ownership and must not touch it until the writer is idle).
    void enqueue(bool deleteAfter, KernixTraceFile* file);
    // Removes a file once everything queued before it is written, so that a file pruned while
    // still queued is not written back afterwards.
    void enqueueRemoval(std::string path);
    // Returns when every queued file has been written.
    void waitUntilIdle();

private:
    enum ThreadState { kNoThread = 0, kThreadRunning = 2 };
    struct Item {
        bool deleteAfter;
        KernixTraceFile* file;  // null: remove removePath
        std::string removePath;
    };
    void push(Item item);
    void run();

    std::deque<Item> queue_;
    ThreadState threadState_ = kNoThread;
    ATQMutex mutex_;
    ATQCondition condition_;  // "trace file writer"
    unsigned waiters_ = 0;
    ATQThread thread_;
};
