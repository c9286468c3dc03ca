#include "PeltoDiagnostics/Support/DAAssetManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>

#include "PeltoDiagnostics/Connection/DAConnectionUtilites.h"
#include "PeltoDiagnostics/Support/DAFileUtilities.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAPreferences.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/root/Files.h"
#include "kestros/security/Digest.h"

namespace diagnostics {

namespace fs = std::filesystem;
using kestros::plist::Value;

namespace {

// How long a call waits beyond the request time-out for a transport that never reports.
constexpr double kTransportGraceSeconds = 5;

std::string lowerHex(const kestros::security::Bytes& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::optional<std::string> md5OfFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    kestros::security::Hasher hasher(kestros::security::DigestAlgorithm::Md5);
    std::vector<char> buffer(64 * 1024);
    while (in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        auto n = in.gcount();
        if (n > 0) hasher.update(std::string_view(buffer.data(), size_t(n)));
    }
    if (in.bad()) return std::nullopt;
    return lowerHex(hasher.finish());
}

std::optional<std::string> header(const std::map<std::string, std::string>& headers, std::string_view name) {
    for (auto& [k, v] : headers)
        if (lower(k) == lower(std::string(name))) return v;
    return std::nullopt;
}

// Percent-escapes everything but the unreserved characters of a path segment.
std::string escapeSegment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string appendPath(std::string base, std::string_view component) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/" + std::string(component);
}

DAError fileSystemError(const kestros::Error& e) { return DAError::fromError(e); }

DAError posixError(int err, const std::string& what) {
    return DAError::fromError(kestros::Error::posix(err, what + ": " + std::strerror(err)));
}

bool moveFile(const fs::path& from, const fs::path& to, std::optional<DAError>* error) {
    // A destination left over from a failed attempt is replaced.
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return true;
    if (ec == std::errc::cross_device_link) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (!ec) {
            fs::remove(from, ec);
            return true;
        }
    }
    DAError::assign(error, posixError(ec.value(), "cannot move the downloaded asset to " + to.string()));
    return false;
}

}  // namespace

// The events of one attempt: late reports of an earlier attempt find a newer attempt number and
// are dropped, so they can neither signal nor change the current attempt.
class DAAssetManager::Events final : public DAAssetDownloadEvents {
public:
    Events(std::weak_ptr<DAAssetManager> owner, uint64_t attempt) : owner_(std::move(owner)), attempt_(attempt) {}
    void didFinishDownloadingToFile(const fs::path& file, const std::map<std::string, std::string>& headers) override {
        if (auto m = owner_.lock()) m->finished(attempt_, file, headers);
    }
    void didCompleteWithError(const std::optional<DAError>& error) override {
        if (auto m = owner_.lock()) m->completed(attempt_, error);
    }

private:
    std::weak_ptr<DAAssetManager> owner_;
    uint64_t attempt_;
};

std::shared_ptr<DAAssetManager> DAAssetManager::sharedInstance() {
    static std::mutex m;
    static auto* instance = [] {
        auto* made = new std::shared_ptr<DAAssetManager>;
        kestros::registerSingletonReset([made] {
            std::lock_guard l(m);
            made->reset();
        });
        return made;
    }();
    std::lock_guard l(m);
    if (!*instance) *instance = std::make_shared<DAAssetManager>();
    return *instance;
}

// The server choice's root of trust, read once when the manager is made.
DAAssetManager::DAAssetManager() : rootOfTrust_(DAConnectionUtilites::rootOfTrust()) {}
DAAssetManager::~DAAssetManager() = default;

fs::path DAAssetManager::assetFolder() { return DADevicePath(kDAAssetFolder); }

void DAAssetManager::setTransport(DAAssetTransport transport) {
    std::lock_guard l(mutex_);
    transport_ = std::move(transport);
}

void DAAssetManager::setServerURLForTesting(std::optional<std::string> serverURL) {
    std::lock_guard l(mutex_);
    serverURLOverride_ = std::move(serverURL);
}

std::string DAAssetManager::serverURL() const {
    std::lock_guard l(mutex_);
    if (serverURLOverride_) return *serverURLOverride_;
    return DAAssetManagerDefaultServerURL();
}

std::optional<fs::path> DAAssetManager::fileURLForAssetName(std::string_view name, std::optional<DAError>* error) {
    std::lock_guard call(callMutex_);
    if (!DAIsSafeFileName(name)) {
        DALog(kDALogError, "[ERROR] Asset name refused: {}", name);
        DAError::assign(error, DAError::withDescription(kDAAssetErrorDomain, kDAAssetErrorUnsafeName,
                                                        "Asset name is not a plain file name"));
        return std::nullopt;
    }
    fs::path destination = assetFolder() / std::string(name);
    {
        std::lock_guard l(mutex_);
        destinationFileURL_ = destination;
    }
    // The folder is checked first (ours, private, never reached through a link): a file found on
    // disk is served without its digest, so it must be one this app downloaded.
    if (auto made = DAMakePrivateFolder(kDAAssetFolder); !made) {
        DALog(kDALogError, "[ERROR] Asset folder refused: {}", made.error().localizedDescription());
        DAError::assign(error, fileSystemError(made.error()));
        return std::nullopt;
    }
    struct stat st {};
    if (::lstat(destination.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode)) {
            DALog(kDALogInfo, "[ASSET] Retrieving {} from disk", name);
            return destination;
        }
        // Only this app writes the private folder; anything but a plain file there is not an asset.
        DARemoveTree(destination);
    }

    DAAssetDownloadRequest request;
    request.url = appendPath(appendPath(serverURL(), "assets"), escapeSegment(name));
    request.sessionID = DAPreferenceCurrentSessionID();
    request.timeoutSeconds = kRequestTimeoutSeconds;
    DAAssetTransport transport;
    {
        std::lock_guard l(mutex_);
        request.rootOfTrust = rootOfTrust_;
        transport = transport_ ? transport_ : DAAssetManagerDefaultTransport();
        success_ = false;
        error_.reset();
    }

    bool succeeded = false;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        std::shared_ptr<kestros::dispatch::Semaphore> semaphore = std::make_shared<kestros::dispatch::Semaphore>(0);
        uint64_t attemptNumber;
        {
            std::lock_guard l(mutex_);
            downloadSemaphore_ = semaphore;
            attemptNumber = ++attempt_;
            success_ = false;
        }
        DALog(kDALogInfo, "[ASSET] Attempting to download {}", name);
        if (transport) {
            transport(request, std::make_shared<Events>(weak_from_this(), attemptNumber));
        } else {
            completed(attemptNumber, DAError::withDescription("NSURLErrorDomain", -1004, "No connection to the server"));
        }
        auto bound = std::chrono::duration<double>(kRequestTimeoutSeconds + kTransportGraceSeconds);
        if (!semaphore->wait(std::chrono::duration_cast<kestros::time::Duration>(bound))) {
            // The transport never reported: the attempt is over all the same.
            completed(attemptNumber, DAError::withDescription("NSURLErrorDomain", -1001, "The request timed out."));
        }
        {
            std::lock_guard l(mutex_);
            ++attempt_;  // what this attempt's transport still reports is dropped
            succeeded = success_;
        }
        if (succeeded) break;
        deleteFile(name, nullptr);
        kestros::dispatch::Semaphore pause(0);
        pause.wait(std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(kRetryPauseSeconds)));
        DALog(kDALogError, "[ERROR RETRY] Asset manager is reattempting download");
    }
    if (succeeded) {
        DALog(kDALogInfo, "[ASSET] Download complete for asset {}", name);
        return destination;
    }
    std::optional<DAError> failure;
    {
        std::lock_guard l(mutex_);
        failure = error_;
    }
    if (error && failure) *error = *failure;
    deleteFile(name, nullptr);
    return std::nullopt;
}

void DAAssetManager::finished(uint64_t attempt, const fs::path& temporaryFile,
                              const std::map<std::string, std::string>& headers) {
    std::shared_ptr<kestros::dispatch::Semaphore> semaphore;
    fs::path destination;
    {
        std::lock_guard l(mutex_);
        if (attempt != attempt_) return;
        semaphore = downloadSemaphore_;
        destination = destinationFileURL_;
    }
    std::optional<DAError> error;
    bool success = moveFile(temporaryFile, destination, &error);
    if (success) {
        auto serverMD5 = header(headers, "VQT-file-MD5");
        if (!serverMD5) {
            DALog(kDALogError, "[ERROR] Asset download MD5 key not found");
            error = DAError(kDAAssetErrorDomain, kDAAssetErrorMD5Missing);
            success = false;
        } else {
            std::string expected = lower(*serverMD5);
            std::string actual = md5OfFile(destination).value_or("");
            if (expected != actual) {
                DALog(kDALogError, "[ERROR] Asset download MD5 failed for file: {}", destination.filename().string());
                error = DAError(kDAAssetErrorDomain, kDAAssetErrorMD5Mismatch,
                                Value::dictionary({{"server_MD5", Value(expected)},
                                                   {"downloaded_MD5", Value(actual)},
                                                   {kDALocalizedDescriptionKey, Value("Asset Manager MD5 comparison failed")}}));
                success = false;
            }
        }
    }
    {
        std::lock_guard l(mutex_);
        if (attempt != attempt_) return;
        success_ = success;
        error_ = success ? std::nullopt : error;
    }
    if (semaphore) semaphore->signal();
}

void DAAssetManager::completed(uint64_t attempt, const std::optional<DAError>& error) {
    // A completion without error does nothing: the finished download already decided.
    if (!error) return;
    std::shared_ptr<kestros::dispatch::Semaphore> semaphore;
    {
        std::lock_guard l(mutex_);
        if (attempt != attempt_) return;
        semaphore = downloadSemaphore_;
        success_ = false;
        error_ = error;
    }
    DALog(kDALogError, "[ERROR] Asset download failed: {}", error->localizedDescription());
    if (semaphore) semaphore->signal();
}

void DAAssetManager::didFinishDownloadingToFile(const fs::path& temporaryFile,
                                                const std::map<std::string, std::string>& headers) {
    uint64_t attempt;
    {
        std::lock_guard l(mutex_);
        attempt = attempt_;
    }
    finished(attempt, temporaryFile, headers);
}

void DAAssetManager::didCompleteWithError(const std::optional<DAError>& error) {
    uint64_t attempt;
    {
        std::lock_guard l(mutex_);
        attempt = attempt_;
    }
    completed(attempt, error);
}

bool DAAssetManager::deleteFile(std::string_view name, std::optional<DAError>* error) {
    if (!DAIsSafeFileName(name)) {
        DAError::assign(error, DAError::withDescription(kDAAssetErrorDomain, kDAAssetErrorUnsafeName,
                                                        "Asset name is not a plain file name"));
        return false;
    }
    fs::path path = assetFolder() / std::string(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        DAError::assign(error, posixError(errno, "cannot remove " + path.string()));
        return false;
    }
    if (auto removed = DARemoveTree(path); !removed) {
        DAError::assign(error, fileSystemError(removed.error()));
        return false;
    }
    return true;
}

bool DAAssetManager::deleteAllFilesWithError(std::optional<DAError>* error) {
    if (auto removed = DARemoveTree(assetFolder()); !removed) {
        DAError::assign(error, fileSystemError(removed.error()));
        return false;
    }
    return true;
}

}  // namespace diagnostics
