#pragma once

// The test assets (images, sounds, tables) the server supplies, fetched on demand into the app's
// private folder "/tmp/diagnostics/assets" (under the device root, mode 0700), each checked
// against the digest the server sends in "VQT-file-MD5". Within a run a name is downloaded once
// and then served from disk; the app removes the folder when it terminates.
//
// Names come from the server's test definitions, so only plain file names are accepted
// (DAIsSafeFileName): anything else is refused with the asset error -1002 before any request or
// file operation.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "PeltoDiagnostics/Support/DAError.h"

namespace kestros::dispatch {
class Semaphore;
}

namespace diagnostics {

inline constexpr const char* kDAAssetErrorDomain = "DAAssetErrorDomain";
inline constexpr int64_t kDAAssetErrorMD5Missing = -1000;
inline constexpr int64_t kDAAssetErrorMD5Mismatch = -1001;
inline constexpr int64_t kDAAssetErrorUnsafeName = -1002;
inline constexpr const char* kDAAssetFolder = "/tmp/diagnostics/assets";

// One asset request as the transport sees it: a plain GET of url with the one extra header
// "Diagnostic-Session-ID" (when there is a session), a 10 s request time-out, the server's trust
// checked against the pinned key unless rootOfTrust is 2.
struct DAAssetDownloadRequest {
    std::string url;
    std::optional<std::string> sessionID;
    double timeoutSeconds = 10;
    unsigned rootOfTrust = 0;
};

// What the transport reports back to the asset manager (each at most once per attempt, in this
// order): a finished download (the downloaded temporary file and the reply's headers), then the
// completion (with the error, or none).
class DAAssetDownloadEvents {
public:
    virtual ~DAAssetDownloadEvents() = default;
    virtual void didFinishDownloadingToFile(const std::filesystem::path& temporaryFile,
                                            const std::map<std::string, std::string>& headers) = 0;
    virtual void didCompleteWithError(const std::optional<DAError>& error) = 0;
};

// Starts one download and reports to events; returns at once.
using DAAssetTransport =
    std::function<void(const DAAssetDownloadRequest& request, std::shared_ptr<DAAssetDownloadEvents> events)>;

class DAAssetManager : public std::enable_shared_from_this<DAAssetManager> {
public:
    static std::shared_ptr<DAAssetManager> sharedInstance();
    DAAssetManager();
    ~DAAssetManager();

    // The local file of the asset: from disk when it is there, else downloaded (at most 2
    // attempts, 3 s apart, each bounded by the 10 s request time-out) and checked against
    // "VQT-file-MD5". Blocking; one call at a time (the fields belong to the current call).
    std::optional<std::filesystem::path> fileURLForAssetName(std::string_view name, std::optional<DAError>* error);
    // Removes the asset of that name from the folder.
    bool deleteFile(std::string_view name, std::optional<DAError>* error);
    // Removes the asset folder (the app does so when it terminates).
    bool deleteAllFilesWithError(std::optional<DAError>* error);

    // The real path of the asset folder.
    static std::filesystem::path assetFolder();

    // How downloads reach the server. The default goes through the engine's connection layer;
    // tests put in their own.
    void setTransport(DAAssetTransport transport);
    // The base address the asset path is appended to (the server choice's serverURL by default).
    void setServerURLForTesting(std::optional<std::string> serverURL);
    // The pause between attempts (3 s), on the process clock.
    static constexpr double kRetryPauseSeconds = 3;
    static constexpr int kMaxAttempts = 2;
    static constexpr double kRequestTimeoutSeconds = 10;

    // The download events of the current attempt (the transport's callbacks land here).
    void didFinishDownloadingToFile(const std::filesystem::path& temporaryFile,
                                    const std::map<std::string, std::string>& headers);
    void didCompleteWithError(const std::optional<DAError>& error);

private:
    class Events;
    std::string serverURL() const;
    void finished(uint64_t attempt, const std::filesystem::path& temporaryFile,
                  const std::map<std::string, std::string>& headers);
    void completed(uint64_t attempt, const std::optional<DAError>& error);

    mutable std::mutex mutex_;
    std::mutex callMutex_;  // one asset call at a time
    std::shared_ptr<kestros::dispatch::Semaphore> downloadSemaphore_;
    std::filesystem::path destinationFileURL_;
    bool success_ = false;
    std::optional<DAError> error_;
    unsigned rootOfTrust_ = 0;
    DAAssetTransport transport_;
    std::optional<std::string> serverURLOverride_;
    // Numbers the attempts; reports of an attempt that is over are dropped.
    uint64_t attempt_ = 0;
};

// The connection layer's parts the asset manager uses: the server choice's base address and a
// transport over the engine's HTTP session (with the pinned trust).
std::string DAAssetManagerDefaultServerURL();
DAAssetTransport DAAssetManagerDefaultTransport();

}  // namespace diagnostics
