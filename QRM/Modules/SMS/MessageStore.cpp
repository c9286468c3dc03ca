#include "QRM/Modules/SMS/MessageStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Modules/SMS/Mms/MessagingLog.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "QRM/Modules/SMS/Mms/MmsPdu.h"

namespace fs = std::filesystem;
using sms::MessageKind;

SpoolableOperation::~SpoolableOperation() = default;
SpoolRestorer::~SpoolRestorer() = default;
MessageStore::~MessageStore() = default;

namespace {

bool knownState(char s) { return std::string("psfknra").find(s) != std::string::npos; }
bool outgoingState(char s) { return s == 'p' || s == 's' || s == 'f' || s == 'k'; }

// Every missing component with mode 0700.
bool makeDirectories(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return true;
    fs::path partial;
    for (const auto& part : fs::path(path)) {
        partial /= part;
        if (fs::is_directory(partial, ec)) continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
        std::fprintf(stderr, "created %s\n", partial.c_str());
    }
    return true;
}

bool readWhole(const std::string& path, std::vector<uint8_t>& out) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        messaging::log(2, "unable to stat {}", path);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        messaging::log(2, "unable to open {}", path);
        return false;
    }
    out.resize(static_cast<size_t>(st.st_size));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    const auto got = static_cast<size_t>(in.gcount());
    if (got != out.size()) {
        messaging::log(2, "only read {} (of {}) bytes from {}", got, out.size(), path);
        return false;
    }
    return true;
}

// "p.mms.17": state, kind, id; false for names that are not spool names.
bool parseName(const std::string& name, char& state, MessageKind& kind, uint32_t& id) {
    if (name.size() <= 4 || name.size() < 7) return false;
    state = name[0];
    kind = name[2] == 's' ? MessageKind::kSms : MessageKind::kMms;
    const std::string digits = name.substr(6);
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long long v = std::stoull(digits);
    if (v > UINT32_MAX) return false;
    id = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

FSMessageStore::FSMessageStore(std::string root)
    : root_(std::move(root)), fullHandler_([] {
          // A full spool means messages stopped reaching the disk: the radio stack's state shows why.
          if (QRMRadioModule* radio = getRadioModule()) radio->requestDumpState("FSMessageStore full", false, 0, 0);
      }) {}

bool FSMessageStore::open() {
    makeDirectories(root_ + "/MobileOriginated/");
    makeDirectories(root_ + "/MobileTerminated/");
    open_ = true;
    return true;
}

std::string FSMessageStore::directoryFor(char state) const {
    return root_ + (outgoingState(state) ? "/MobileOriginated/" : "/MobileTerminated/");
}

std::string FSMessageStore::pathFor(uint32_t id, char state, MessageKind kind) const {
    if (!knownState(state)) {
        messaging::log(2, "unknown message store state {}", state);
        return {};
    }
    if (kind != MessageKind::kSms && kind != MessageKind::kMms) return {};
    return directoryFor(state) + state + "." + (kind == MessageKind::kSms ? "sms" : "mms") + "." + std::to_string(id);
}

std::string FSMessageStore::locate(uint32_t id, char state) const {
    std::error_code ec;
    for (MessageKind k : {MessageKind::kSms, MessageKind::kMms}) {
        const std::string p = pathFor(id, state, k);
        if (!p.empty() && fs::exists(p, ec)) return p;
    }
    return {};
}

bool FSMessageStore::write(const SpoolableOperation& op, char state) {
    if (fileCount_ >= kMaxFiles) {
        // Reported every time: the caller learns the message is not persisted.
        messaging::log(2, "FSMessageStore full: message {} not spooled", op.messageId());
        if (!fullReported_) {
            fullReported_ = true;
            if (fullHandler_) fullHandler_();
        }
        return false;
    }
    if (!makeDirectories(directoryFor(state))) {
        messaging::log(2, "can't create spool directory for state {}", static_cast<unsigned>(state));
        return false;
    }
    const std::string path = pathFor(op.messageId(), state, op.kind());
    if (path.empty()) {
        messaging::log(2, "don't know how to spool message {} in state {}", op.messageId(), static_cast<unsigned>(state));
        return false;
    }
    std::vector<uint8_t> buffer;
    if (!op.serialize(buffer)) {
        messaging::log(2, "unable to encode message for spool");
        return false;
    }
    const bool replacing = fs::exists(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        messaging::log(2, "unable to open spool file {}", path);
        return false;
    }
    const ssize_t n = ::write(fd, buffer.data(), buffer.size());
    ::close(fd);
    if (n != static_cast<ssize_t>(buffer.size())) {
        messaging::log(2, "unable to write spool file {}", path);
        ::unlink(path.c_str());
        if (replacing && fileCount_ > 0) --fileCount_;
        return false;
    }
    if (!replacing) ++fileCount_;
    return true;
}

bool FSMessageStore::remove(uint32_t id, char state) {
    const std::string path = locate(id, state);
    if (path.empty()) return false;
    if (::unlink(path.c_str()) != 0) {
        messaging::log(2, "unable to remove {}", path);
        return false;
    }
    if (!isKept(state) && fileCount_ > 0) --fileCount_;
    return true;
}

bool FSMessageStore::rename(uint32_t id, char from, char to) {
    const std::string path = locate(id, from);
    if (path.empty()) return false;
    const std::string name = fs::path(path).filename();
    if (name.size() < 4) {
        messaging::log(2, "unable to determine message type for {}", id);
        return false;
    }
    const MessageKind kind = name[2] == 's' ? MessageKind::kSms : MessageKind::kMms;
    const std::string target = pathFor(id, to, kind);
    makeDirectories(directoryFor(to));
    if (target.empty() || ::rename(path.c_str(), target.c_str()) != 0) {
        messaging::log(2, "unable to move {} to {}", path, target);
        return false;
    }
    // A kept file leaves the count: only messages in transit hold places.
    if (isKept(to) && !isKept(from) && fileCount_ > 0) --fileCount_;
    return true;
}

bool FSMessageStore::markAcknowledged(uint32_t id) {
    return rename(id, 's', 'k') || rename(id, 'f', 'k') || rename(id, 'r', 'a');
}

bool FSMessageStore::spoolReceived(const SpoolableOperation& op, bool dropNotification) {
    if (!write(op, 'r')) return false;
    if (dropNotification && op.kind() == MessageKind::kMms) return removeNotification(op.messageId());
    return true;
}

bool FSMessageStore::removeReceived(uint32_t id) {
    messaging::log(1, "removing received message {}", id);
    return remove(id, 'r');
}

void FSMessageStore::processDirectory(const std::string& dir, bool track, uint32_t& nextId, SpoolRestorer& restorer) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    std::vector<fs::path> entries;
    for (const auto& e : it) entries.push_back(e.path());
    for (const auto& path : entries) {
        const std::string name = path.filename();
        if (name.size() <= 4) continue;
        char state;
        MessageKind kind;
        uint32_t id;
        if (!parseName(name, state, kind, id) || !knownState(state)) {
            messaging::log(2, "unknown message store state {}", name[0]);
            ::unlink(path.c_str());
            continue;
        }
        if (track && id >= nextId) nextId = id + 1;
        if (isKept(state)) continue;
        std::vector<uint8_t> buffer;
        if (!readWhole(path, buffer)) {
            ++fileCount_;  // kept for a later try: it holds its place
            continue;
        }
        bool restored;
        if (kind == MessageKind::kSms) {
            messaging::log(1, "processing stored SMS {}", id);
            restored = restorer.restoreSms(buffer, id, state);
        } else {
            messaging::log(1, "processing stored MMS {}", id);
            restored = restorer.restoreMms(buffer, id, state);
        }
        if (!restored) {
            ::unlink(path.c_str());
        } else {
            ++fileCount_;
        }
    }
}

bool FSMessageStore::load(uint32_t& nextId, SpoolRestorer& restorer) {
    const std::string marker = root_ + "/loading";
    std::error_code ec;
    if (fs::exists(marker, ec)) {
        messaging::log(2, "{} already exists, last load must have failed", marker);
        removeAll();
        ::unlink(marker.c_str());
        return false;
    }
    makeDirectories(root_);
    { std::ofstream touch(marker); }
    messaging::log(1, "loading spooled messages...");
    fileCount_ = 0;
    processDirectory(root_ + "/MobileOriginated/", false, nextId, restorer);
    processDirectory(root_ + "/MobileTerminated/", true, nextId, restorer);
    ::unlink(marker.c_str());
    return true;
}

bool FSMessageStore::removeAll() {
    messaging::log(1, "removing all spooled messages...");
    bool ok = true;
    for (const char* sub : {"/MobileOriginated/", "/MobileTerminated/"}) {
        std::error_code ec;
        fs::directory_iterator it(root_ + sub, ec);
        if (ec) {
            ok = false;
            continue;
        }
        std::vector<fs::path> entries;
        for (const auto& e : it) entries.push_back(e.path());
        for (const auto& p : entries) {
            if (p.filename().string().size() > 4) ::unlink(p.c_str());
        }
    }
    fileCount_ = 0;
    return ok;
}

bool FSMessageStore::listOutgoing(std::vector<OutgoingEntry>& out) {
    std::error_code ec;
    fs::directory_iterator it(root_ + "/MobileOriginated/", ec);
    if (ec) return false;
    for (const auto& e : it) {
        const std::string name = e.path().filename();
        char state;
        MessageKind kind;
        uint32_t id;
        if (!parseName(name, state, kind, id)) continue;
        switch (state) {
        case 'f':
            messaging::log(1, "found failed message {}", id);
            out.push_back({id, kind, 2});
            break;
        case 's':
            messaging::log(1, "found sent message {}", id);
            out.push_back({id, kind, 0});
            break;
        case 'p':
            messaging::log(1, "found pending message {}", id);
            out.push_back({id, kind, 3});
            break;
        default:
            messaging::log(1, "unknown send state {}", state);
            break;
        }
    }
    return true;
}

std::shared_ptr<MmsMessage> FSMessageStore::readMms(uint32_t id, char state) {
    const std::string path = pathFor(id, state, MessageKind::kMms);
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) return nullptr;
    std::vector<uint8_t> buffer;
    if (!readWhole(path, buffer)) return nullptr;
    // URL text, then the PDU as a counted field.
    MmsPduDecoder d(buffer);
    std::string url;
    uint32_t length = 0;
    if (!d.readString(url) || !d.readIntegerValue(length) || length > d.remaining()) {
        messaging::log(2, "Unable to decode spooled MMS {}, state = {}", id, state);
        return nullptr;
    }
    MmsPduDecoder pdu = d.child(length);
    auto message = pdu.decodeMessage(true, true);
    if (!message) {
        messaging::log(2, "Unable to decode spooled MMS {}, state = {}", id, state);
        return nullptr;
    }
    return std::shared_ptr<MmsMessage>(std::move(message));
}
