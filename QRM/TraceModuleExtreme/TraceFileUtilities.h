#pragma once
// File and folder operations of the trace code. Every failure is reported or logged in one way,
// and the first report in a process tells the user that tracing may be out of disk space.
// Paths are real paths (already resolved under the device root).
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

int openFile(const std::string& path, int flags, int report, mode_t mode);
int closeFile(int fd);
bool writeFully(int fd, const void* bytes, size_t length, const std::string& path);
bool copyFile(const std::string& source, const std::string& destination);
void listDirectory(const std::string& path, std::vector<std::string>& names);
std::string makeUniquePath(const std::string& path);
bool makeDirectory(const std::string& path, mode_t mode, bool withParents);
bool createDirectory(const std::string& path, mode_t mode);
// True for a real folder; a symbolic link is never a folder here, so walks stay inside the tree.
bool isDirectory(const std::string& path);
bool renameFile(const std::string& from, const std::string& to);
bool changeMode(const std::string& path, mode_t mode);
void removeFile(const std::string& path);
bool removeDirectoryTree(const std::string& path);
bool moveDirectoryContents(const std::string& source, const std::string& destination);
// "" for a path without any component ("" or only "/").
std::string lastPathComponent(const std::string& path);
int lockFolder(const std::string& path, unsigned attempts);
void unlockFolder(const std::string& path, int fd);

void reportTraceFileError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Runs on the default global queue; shows the notice once per process.
void TraceHandleFileError(const std::string& text);

// What the platform's user-notification service is asked to show.
struct TraceUserNotice {
    double timeoutSeconds = 0;
    int alertLevel = 3;  // the plain level
    std::string header;
    std::string message;
};
// The service answers whether the notice object could be created. None installed (the daemon):
// the platform's user-notification client, on internal and carrier builds only (canDisplayNotice).
using TraceUserNotificationService = std::function<bool(const TraceUserNotice&)>;
void setTraceUserNotificationService(TraceUserNotificationService service);
// True when a notice object came back.
bool showUserNotification(double timeoutSeconds, const std::string& title, const std::string& message);
