#include "Marionel/gadrelappd/MRNGadrelCacheManager.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>
#include <vector>

#include "Marionel/MarionelCommon/MRNExtras.h"
#include "Marionel/MarionelCommon/MRNLKSProtobuf.h"
#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/MarionelCommon/MRNProtoSerializer.h"
#include "Marionel/MarionelCommon/MRNSharedInstance.h"
#include "Marionel/MarionelCommon/MRNTransport.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/root/Files.h"
#include "kestros/root/Users.h"
#include "kestros/time/Clock.h"

namespace marionel {

namespace fs = std::filesystem;
using kestros::plist::Value;

namespace {

constexpr const char* kPermanentHalf = "p";
constexpr const char* kTransientHalf = "t";

std::string text(const std::error_code& ec) { return ec.message(); }

// Seconds since 2001-01-01 of the process clock's now, and of a file's content change.
double nowAbsolute() { return kestros::time::absoluteTime(); }
double absoluteOf(const struct timespec& t) {
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9 - double(kestros::time::kAbsoluteTimeEpoch);
}

// Sets the file's content change date to the process clock's now, so the listing's age and the
// clock agree.
bool touch(const fs::path& p) {
    const int64_t ns = kestros::time::wallNanoseconds();
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ns / 1000000000;
    times[0].tv_nsec = times[1].tv_nsec = ns % 1000000000;
    return ::utimensat(AT_FDCWD, p.c_str(), times, 0) == 0;
}

Value replyDictionary(MRNCacheMessageType type, const MRNCacheMessage& m, bool withKey, bool ok) {
    kestros::plist::Dictionary d;
    d.set("cmsg", Value(int32_t(type)));
    if (withKey && m.assetKey) d.set("a", Value(*m.assetKey));
    d.set("t", Value(m.cacheType));
    if (!ok) d.set("e", Value(kMRNCacheErrorCode));
    return d.freeze();
}

Value completionDictionary(bool ok) {
    return ok ? Value::dictionary({}) : Value::dictionary({{"e", Value(kMRNCacheErrorCode)}});
}

}  // namespace

MRNGadrelCacheManager& MRNGadrelCacheManager::sharedInstance() {
    return MRNSharedInstance<MRNGadrelCacheManager>::get([] { return new MRNGadrelCacheManager; });
}

std::string MRNGadrelCacheManager::encodedName(const std::string& name) {
    std::string out = mrnStringByEncodingIllegalFilenameCharacters(name);
    // A NUL would end the path at the system call; a leading "." would make "." and ".." and
    // the atomic writer's own temporaries (".<name>.XXXXXX"), which a listing skips.
    std::string safe;
    for (char c : out) {
        if (c == '\0') safe += "%00";
        else safe += c;
    }
    if (!safe.empty() && safe.front() == '.') safe = "%2E" + safe.substr(1);
    return safe;
}

std::optional<std::string> MRNGadrelCacheManager::decodedName(const std::string& fileName) {
    std::string out;
    for (size_t i = 0; i < fileName.size(); ++i) {
        if (fileName[i] != '%') {
            out += fileName[i];
            continue;
        }
        if (i + 2 >= fileName.size()) return std::nullopt;
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        const int hi = hex(fileName[i + 1]), lo = hex(fileName[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += char(hi * 16 + lo);
        i += 2;
    }
    return out;
}

MRNGadrelCacheManager::MRNGadrelCacheManager()
    : root_(kestros::root::homePath(kMRNCacheDaemonUser, std::string("Library/Caches/").append(kMRNCacheFolderName))) {
    // Made once per process; a failure is logged and the path used anyway.
    std::error_code ec;
    fs::create_directories(root_, ec);
    if (ec)
        MRNLog(kMRNLogError, "{} : failed to create directory at {}, error: {}", "MRNGadrelCacheManager::cacheDirectory",
               root_.string(), text(ec));
}

fs::path MRNGadrelCacheManager::cacheDirectory() { return root_; }

std::optional<fs::path> MRNGadrelCacheManager::cacheDirectoryWithCacheIdentifier(const std::string& id) {
    if (id.empty()) return std::nullopt;
    return cacheDirectory() / encodedName(id);
}

std::optional<fs::path> MRNGadrelCacheManager::cacheDirectoryWithCacheIdentifier(const std::string& id, uint32_t type) {
    auto cache = cacheDirectoryWithCacheIdentifier(id);
    if (!cache) return std::nullopt;
    return *cache / (type == MRNCacheTypePermanent ? kPermanentHalf : kTransientHalf);
}

std::optional<fs::path> MRNGadrelCacheManager::assetPath(const std::string& key, const std::string& id, uint32_t type) {
    if (key.empty()) return std::nullopt;
    auto half = cacheDirectoryWithCacheIdentifier(id, type);
    if (!half) return std::nullopt;
    return *half / encodedName(key);
}

void MRNGadrelCacheManager::processCacheMessageData(std::span<const uint8_t> data, const std::string& id) {
    auto message = MRNProtoSerializer::objectWithData(data);
    if (!message) return;
    processCacheMessage(*message, id, nullptr);
}

void MRNGadrelCacheManager::processCacheMessageData(const Value& data, const Value& id) {
    if (!data.isData()) return MRNLog(kMRNLogError, "{} : no message data; ignored", __func__);
    processCacheMessageData(data.dataValue(), id.isString() ? id.stringValue() : std::string());
}

void MRNGadrelCacheManager::processCacheDictionary(const Value& dictionary, const std::string& id, Completion completion) {
    processCacheMessage(MRNCacheMessage::initWithDictionary(dictionary), id, std::move(completion));
}

void MRNGadrelCacheManager::processCacheMessage(const MRNCacheMessage& m, const std::string& id, Completion completion) {
    switch (m.messageType) {
        case MRNCacheMessageTypeSetup: return setupCacheWithIdentifier(id, std::move(completion));
        case MRNCacheMessageTypeGet: return getData(m, id, std::move(completion));
        case MRNCacheMessageTypeAdd: return addData(m, id, std::move(completion));
        case MRNCacheMessageTypeDelete: return deleteData(m, id, std::move(completion));
        case MRNCacheMessageTypeClearAll: return clearAllCachedImages(m, id, std::move(completion));
        default: return;  // replies and unknown types
    }
}

void MRNGadrelCacheManager::deleteCache(const std::string& id) {
    auto cache = cacheDirectoryWithCacheIdentifier(id);
    if (!cache) return;
    std::error_code ec;
    if (!fs::exists(*cache, ec)) return;
    if (auto s = kestros::root::removeTree(*cache); !s.ok())
        MRNLog(kMRNLogError, "{} : failed to delete cache, error: {}", "MRNGadrelCacheManager::deleteCache",
               s.error().description());
}

void MRNGadrelCacheManager::answer(const Completion& completion, MRNCacheMessageType replyType, const MRNCacheMessage& m,
                                   const std::string& id, bool ok, bool withKey) {
    if (completion) return completion(completionDictionary(ok));
    sendCacheReply(replyDictionary(replyType, m, withKey, ok), id);
}

void MRNGadrelCacheManager::getData(const MRNCacheMessage& m, const std::string& id, Completion completion) {
    constexpr const char* op = "MRNGadrelCacheManager::getData";
    const std::string key = m.assetKey.value_or("");
    std::optional<std::string> data;
    std::optional<fs::path> found;
    uint32_t foundType = 0;
    for (uint32_t type : {uint32_t(MRNCacheTypeTransient), uint32_t(MRNCacheTypePermanent)}) {
        auto p = assetPath(key, id, type);
        if (!p) break;
        auto bytes = kestros::root::readFile(*p);
        if (bytes.ok()) {
            data = std::move(*bytes);
            found = *p;
            foundType = type;
            break;
        }
    }
    if (data) MRNLog(kMRNLogDebug, "{}, cache id: {}, type: {}, asset key: {}", op, id, foundType, key);
    else MRNLog(kMRNLogWarning, "{}, image not found for cache id: {}, asset key: {}", op, id, key);
    // A get from the phone is not answered.
    if (!completion) return;
    if (!data) return completion(completionDictionary(false));
    touch(*found);  // a failure to update the date is ignored
    completion(Value::dictionary({{"d", Value::data(std::vector<uint8_t>(data->begin(), data->end()))}}));
}

void MRNGadrelCacheManager::addData(const MRNCacheMessage& m, const std::string& id, Completion completion) {
    constexpr const char* op = "MRNGadrelCacheManager::addData";
    const std::string key = m.assetKey.value_or("");
    MRNLog(kMRNLogDebug, "{}, cache id: {}, type: {}, asset key: {}", op, id, m.cacheType, key);
    auto p = assetPath(key, id, m.cacheType);
    if (!p) return answer(completion, MRNCacheMessageTypeAddReply, m, id, false, true);
    std::error_code ec;
    if (fs::exists(*p, ec) && !fs::remove(*p, ec)) {
        MRNLog(kMRNLogError, "{} : failed to delete asset at: {}, error: {}", op, p->string(), text(ec));
        return answer(completion, MRNCacheMessageTypeAddReply, m, id, false, true);
    }
    // The half must exist: only a set-up makes it.
    const auto& bytes = m.assetData ? *m.assetData : std::vector<uint8_t>{};
    auto written = kestros::root::writeFileAtomically(*p, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!written.ok()) {
        MRNLog(kMRNLogError, "{} : failed to write asset at: {}, error: {}", op, p->string(), written.error().description());
        return answer(completion, MRNCacheMessageTypeAddReply, m, id, false, true);
    }
    touch(*p);
    answer(completion, MRNCacheMessageTypeAddReply, m, id, true, true);
}

void MRNGadrelCacheManager::deleteData(const MRNCacheMessage& m, const std::string& id, Completion completion) {
    constexpr const char* op = "MRNGadrelCacheManager::deleteData";
    const std::string key = m.assetKey.value_or("");
    MRNLog(kMRNLogDebug, "{}, cache id: {}, type: {}, asset key: {}", op, id, m.cacheType, key);
    auto p = assetPath(key, id, m.cacheType);
    bool ok = false;
    if (p) {
        // No existence check: a missing file is a failure.
        ok = ::unlink(p->c_str()) == 0;
        if (!ok)
            MRNLog(kMRNLogError, "{} : failed to delete asset at: {}, error: {}", op, p->string(),
                   std::error_code(errno, std::generic_category()).message());
    }
    answer(completion, MRNCacheMessageTypeDeleteReply, m, id, ok, true);
}

void MRNGadrelCacheManager::clearAllCachedImages(const MRNCacheMessage& m, const std::string& id, Completion completion) {
    constexpr const char* op = "MRNGadrelCacheManager::clearAllCachedImages";
    MRNLog(kMRNLogDebug, "{}, cache id: {}, type: {}", op, id, m.cacheType);
    auto half = cacheDirectoryWithCacheIdentifier(id, m.cacheType);
    bool ok = bool(half);
    if (half) {
        std::error_code ec;
        std::vector<fs::path> entries;
        // A folder that cannot be listed counts as empty.
        for (fs::directory_iterator it(*half, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
        for (const auto& e : entries) {
            if (auto s = kestros::root::removeTree(e); !s.ok()) {
                MRNLog(kMRNLogError, "{} : failed to delete asset at: {}, error: {}", op, e.string(), s.error().description());
                ok = false;
            }
        }
    }
    answer(completion, MRNCacheMessageTypeClearAllReply, m, id, ok, false);
}

std::optional<MRNAssetCacheAssets> MRNGadrelCacheManager::cacheAssets(const fs::path& folder, uint32_t type,
                                                                      const std::string&) {
    constexpr const char* op = "MRNGadrelCacheManager::cacheAssets";
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        if (!fs::create_directories(folder, ec) && ec) {
            MRNLog(kMRNLogError, "{} : failed to create directory at: {}, error: {}", op, folder.string(), text(ec));
            return std::nullopt;
        }
    }
    std::vector<fs::path> entries;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        MRNLog(kMRNLogError, "{} : contentsOfDirectoryAtURL failed at: {}, error: {}", op, folder.string(), text(ec));
        return std::nullopt;
    }
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            MRNLog(kMRNLogError, "{} : contentsOfDirectoryAtURL failed at: {}, error: {}", op, folder.string(), text(ec));
            return std::nullopt;
        }
        entries.push_back(it->path());
    }
    MRNAssetCacheAssets out;
    const double now = nowAbsolute();
    for (const auto& e : entries) {
        struct stat st {};
        if (::lstat(e.c_str(), &st) != 0) {
            const auto err = std::error_code(errno, std::generic_category()).message();
            MRNLog(kMRNLogError, "{} : NSURLContentModificationDateKey failed at: {}, for: {}, error: {}", op,
                   folder.string(), e.filename().string(), err);
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            MRNLog(kMRNLogError, "{} : NSURLFileSizeKey failed at: {}, for: {}, error: {}", op, folder.string(),
                   e.filename().string(), "not a regular file");
            continue;
        }
        const double modified = absoluteOf(st.st_mtim);
        if (type == MRNCacheTypeTransient && now - modified > kMRNTransientAssetLifetime) {
            if (::unlink(e.c_str()) != 0)
                MRNLog(kMRNLogError, "{} : removeItemAtPath failed at: {}, error: {}", op, e.string(),
                       std::error_code(errno, std::generic_category()).message());
            continue;
        }
        // A file whose name does not decode was not written here: it has no key. Names that begin
        // with "." are never assets' (see encodedName): an atomic write under way.
        const std::string name = e.filename().string();
        if (name.empty() || name.front() == '.') continue;
        auto key = decodedName(name);
        if (!key) continue;
        out.addAsset(MRNCacheAsset::initWithName(*key, uint32_t(st.st_size), 0, modified));
    }
    return out;
}

void MRNGadrelCacheManager::setupCacheWithIdentifier(const std::string& id, Completion completion) {
    kestros::dispatch::Queue::global(kestros::dispatch::Priority::Default)->async([this, id, completion] {
        constexpr const char* op = "MRNGadrelCacheManager::setupCacheWithIdentifier";
        MRNLog(kMRNLogDebug, "{}, cache id: {}", op, id);
        auto permanentFolder = cacheDirectoryWithCacheIdentifier(id, MRNCacheTypePermanent);
        auto permanent = permanentFolder ? cacheAssets(*permanentFolder, MRNCacheTypePermanent, id) : std::nullopt;
        if (!permanent) {
            sendCacheReply(Value::dictionary({{"cmsg", 11}, {"e", Value(kMRNCacheErrorCode)}, {"t", 1}}), id);
            MRNLog(kMRNLogDebug, "{}, error, permCache == nil, cache id: {}", op, id);
            return;
        }
        auto transientFolder = cacheDirectoryWithCacheIdentifier(id, MRNCacheTypeTransient);
        auto transient = transientFolder ? cacheAssets(*transientFolder, MRNCacheTypeTransient, id) : std::nullopt;
        if (!transient) {
            sendCacheReply(Value::dictionary({{"cmsg", 11}, {"e", Value(kMRNCacheErrorCode)}, {"t", 2}}), id);
            MRNLog(kMRNLogDebug, "{}, error, transCache == nil, cache id: {}", op, id);
            return;
        }
        MRNAssetCacheSyncData sync{std::move(*permanent), std::move(*transient), id};
        if (completion) MRNLog(kMRNLogError, "{} : should not be called with completion", op);
        else sendCacheReply(Value::dictionary({{"cmsg", 11}}), id, sync);
        MRNLog(kMRNLogDebug, "{}, done, cache id: {}", op, id);
    });
}

void MRNGadrelCacheManager::sendCacheReply(const Value& reply, const std::string& id,
                                           const std::optional<MRNAssetCacheSyncData>& syncData) {
    auto message = MRNCacheMessage::initWithDictionary(reply);
    if (syncData) message.syncData = *syncData;
    auto bytes = MRNProtoSerializer::dataWithObject(&message);
    if (!bytes) {
        MRNLog(kMRNLogError, "{} : MRNProtoSerializer failed", "MRNGadrelCacheManager::sendCacheReply");
        return;
    }
    auto envelope = MRNLKSProtobuf::cacheRequestWithProtoData(*bytes, id);
    MRNTransport::sharedInstance()->sendProtobuf(envelope, id, kMRNCacheReplyTimeOut, MRNTransportSecurityTypeSecure,
                                                  [](const MRNTransportResult& result) {
                                                      if (result.error)
                                                          MRNLog(kMRNLogError, "sendPlist, sendPlist failed, error : {}",
                                                                 result.error->description());
                                                  });
}

}  // namespace marionel
