#include "kestros/testing/AceServer.h"
#include "kestros/testing/LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "LoopbackCertificate.h"
#include "kestros/af/AFAceSerialization.h"
#include "kestros/plist/Value.h"
#include "kestros/vco/VCOClasses.h"

namespace kestros::testing {

namespace {

using af::AFAceSerialization;
using af::Bytes;

constexpr size_t kMaxRequestHeaderBytes = 64 * 1024;
// The server's own ACE header names zlib, as the real server's does.
constexpr uint8_t kServerCompression = 2;

const char* reasonFor(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

bool isKind(const plist::Value& object, const vco::VCOClassInfo& kind) {
    const auto group = object.getString(vco::AceObjectGroupPListKey);
    const auto name = object.getString(vco::AceObjectClassPListKey);
    if (!group || !name) return false;
    const vco::VCOClassInfo* info = vco::VCOClassInfoForEncodedClass(*group, *name);
    return info && info->isKindOf(kind);
}

}  // namespace

std::optional<std::string> AceServer::Connection::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (::strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return std::nullopt;
}

std::vector<std::string> AceServer::Connection::classNames() const {
    std::vector<std::string> names;
    for (const auto& item : items)
        if (item.kind == Item::Kind::Object) names.push_back(item.className);
    return names;
}

std::optional<std::pair<int, AceServer::Fault>> AceServer::parseFault(const std::string& text, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<std::pair<int, Fault>> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    auto number = [](const std::string& s, int low, int high) -> std::optional<int> {
        if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        const int n = std::stoi(s);
        if (n < low || n > high) return std::nullopt;
        return n;
    };
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return fail("a fault is N:SPEC, got \"" + text + "\"");
    const auto connection = number(text.substr(0, colon), 1, 1000000);
    if (!connection) return fail("a connection number is 1 or more, got \"" + text.substr(0, colon) + "\"");
    Fault fault;
    bool statusGiven = false;
    size_t at = colon + 1;
    if (at >= text.size()) return fail("no fault after \"" + text.substr(0, at) + "\"");
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        const std::string spec = text.substr(at, end - at);
        const size_t eq = spec.find('=');
        const std::string key = spec.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : spec.substr(eq + 1);
        const bool hasValue = eq != std::string::npos;
        if (key == "status" && hasValue) {
            const auto code = number(value, 100, 599);
            if (!code) return fail("a status is 100-599, got \"" + value + "\"");
            fault.status = *code;
            statusGiven = true;
        } else if (key == "redirect" && hasValue && !value.empty()) {
            fault.location = value;
            if (!statusGiven) fault.status = 302;
        } else if ((key == "stall-after" || key == "drop-after" || key == "drop-before-reply") && hasValue) {
            const auto count = number(value, 0, 1000000);
            if (!count) return fail("\"" + key + "\" wants a count, got \"" + value + "\"");
            (key == "stall-after"  ? fault.stallAfterObjects
             : key == "drop-after" ? fault.dropAfterObjects
                                   : fault.dropBeforeReplyAfterObjects) = *count;
        } else if (key == "silent" && !hasValue) {
            fault.silent = true;
        } else if (key == "split" && !hasValue) {
            fault.splitWrites = true;
        } else if (key == "end" && !hasValue) {
            fault.endAfterFirstReply = true;
        } else if (key == "fail-assistant" && !hasValue) {
            fault.failAssistant = true;
        } else {
            return fail("unknown fault \"" + spec + "\"");
        }
        at = end + 1;
    }
    return std::make_pair(*connection, fault);
}

struct AceServer::Impl : std::enable_shared_from_this<Impl> {
    LoopbackCertificate certificate;
    std::unique_ptr<LoopbackListener> listener;
    std::atomic<bool> stopping{false};
    std::list<std::thread> workers;  // joined at the end (accept thread only adds)
    int connectionsAccepted = 0;      // accept thread only

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Connection> connections;
    std::map<int, Fault> faults;
    Fault defaultFault;
    std::string recognition = "what is the weather in Port Hallow";
    // Sync key -> the generation of the server's copy.
    std::map<std::string, std::string> syncGeneration;
    std::optional<RequestOriginQuery> originQuery;
    std::vector<plist::Value> requestCommands;
    Recorder recorder;

    explicit Impl(const Options& o)
        : certificate(LoopbackCertificateOptions{
              "ace", o.organisation,
              o.extendedValidation ? std::optional<std::string>(o.policyIdentifier) : std::nullopt}) {}

    // One connection from accept to close.
    class Session {
    public:
        Session(Impl& server, int fd, int number) : server_(server), fd_(fd), number_(number) {}
        ~Session() {
            if (ssl_) SSL_free(ssl_);
            if (fd_ >= 0) ::close(fd_);
            ERR_clear_error();
        }

        void run() {
            // Non-blocking: a wait always goes through poll, where the server's stop reaches it.
            ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
            ssl_ = SSL_new(server_.certificate.serverContext());
            SSL_set_fd(ssl_, fd_);
            for (;;) {
                const int rc = SSL_accept(ssl_);
                if (rc == 1) break;
                const int e = SSL_get_error(ssl_, rc);
                if (e == SSL_ERROR_WANT_READ && waitFor(POLLIN)) continue;
                if (e == SSL_ERROR_WANT_WRITE && waitFor(POLLOUT)) continue;
                return;
            }
            std::string in;
            size_t headerEnd = std::string::npos;
            while ((headerEnd = in.find("\r\n\r\n")) == std::string::npos && in.size() < kMaxRequestHeaderBytes) {
                auto chunk = readSome();
                if (!chunk) return;
                in.append(chunk->begin(), chunk->end());
            }
            if (headerEnd == std::string::npos) return;
            parseRequestHeader(in.substr(0, headerEnd));
            fault_ = server_.faultFor(number_);
            index_ = server_.addConnection(connection_);
            if (fault_.silent) {
                while (readSome()) {}
                closedByClient();
                return;
            }
            if (fault_.status != 200) {
                std::string head = "HTTP/1.1 " + std::to_string(fault_.status) + " " + reasonFor(fault_.status) + "\r\n";
                if (!fault_.location.empty()) head += "Location: " + fault_.location + "\r\n";
                head += "Content-Length: 0\r\nConnection: close\r\n\r\n";
                write(Bytes(head.begin(), head.end()));
                SSL_shutdown(ssl_);
                // Unread input at close would reset the connection before the client reads the
                // answer: end our side and take what it still sends until it closes.
                ::shutdown(fd_, SHUT_WR);
                while (readSome()) {}
                return;
            }
            if (fault_.dropBeforeReplyAfterObjects == 0) {
                reset();
                return;
            }
            if (fault_.dropBeforeReplyAfterObjects < 0) {
                const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
                Bytes out(head.begin(), head.end());
                const Bytes ace = AFAceSerialization::aceDataForStreamHeaderWithCompressionType(kServerCompression);
                out.insert(out.end(), ace.begin(), ace.end());
                if (!write(out)) return;
            }
            pending_.assign(in.begin() + static_cast<long>(headerEnd + 4), in.end());
            for (;;) {
                if (!consume()) return;
                auto chunk = readSome();
                if (!chunk) {
                    closedByClient();
                    return;
                }
                pending_.insert(pending_.end(), chunk->begin(), chunk->end());
            }
        }

    private:
        // The close that follows is a reset, as a server process that dies mid-request gives.
        void reset() {
            linger l{1, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }

        // Waits for the socket (or the server's stop); false once stopping.
        bool waitFor(short events) {
            for (;;) {
                pollfd fds[2] = {{fd_, events, 0}, {server_.listener->stopFd(), POLLIN, 0}};
                const int rc = ::poll(fds, 2, -1);
                if (rc < 0 && errno == EINTR) continue;
                if (rc < 0 || fds[1].revents) return false;
                return true;
            }
        }

        std::optional<Bytes> readSome() {
            uint8_t buffer[16384];
            for (;;) {
                const int n = SSL_read(ssl_, buffer, sizeof buffer);
                if (n > 0) return Bytes(buffer, buffer + n);
                const int e = SSL_get_error(ssl_, n);
                if (e == SSL_ERROR_WANT_READ && waitFor(POLLIN)) continue;
                if (e == SSL_ERROR_WANT_WRITE && waitFor(POLLOUT)) continue;
                if (e == SSL_ERROR_SYSCALL && errno == EINTR) continue;
                return std::nullopt;
            }
        }

        bool write(const Bytes& bytes) {
            const size_t step = fault_.splitWrites ? 1 : bytes.size();
            for (size_t at = 0; at < bytes.size(); at += step) {
                const int len = static_cast<int>(std::min(step, bytes.size() - at));
                for (;;) {
                    const int n = SSL_write(ssl_, bytes.data() + at, len);
                    if (n > 0) break;
                    const int e = SSL_get_error(ssl_, n);
                    if (e == SSL_ERROR_WANT_WRITE && waitFor(POLLOUT)) continue;
                    if (e == SSL_ERROR_WANT_READ && waitFor(POLLIN)) continue;
                    if (e == SSL_ERROR_SYSCALL && errno == EINTR) continue;
                    return false;
                }
            }
            return true;
        }

        void parseRequestHeader(const std::string& header) {
            size_t lineEnd = header.find("\r\n");
            const std::string requestLine = header.substr(0, lineEnd);
            const size_t sp1 = requestLine.find(' ');
            const size_t sp2 = requestLine.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
            if (sp1 != std::string::npos && sp2 != std::string::npos) {
                connection_.method = requestLine.substr(0, sp1);
                connection_.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
            }
            size_t pos = lineEnd == std::string::npos ? header.size() : lineEnd + 2;
            while (pos < header.size()) {
                size_t end = header.find("\r\n", pos);
                if (end == std::string::npos) end = header.size();
                const std::string line = header.substr(pos, end - pos);
                pos = end + 2;
                const size_t colon = line.find(':');
                if (colon == std::string::npos) continue;
                std::string value = line.substr(colon + 1);
                value.erase(0, std::min(value.size(), value.find_first_not_of(' ')));
                connection_.headers.emplace_back(line.substr(0, colon), value);
            }
            connection_.number = number_;
        }

        // Decodes what has arrived and answers it; false when the connection is to end.
        bool consume() {
            if (!decompressor_) {
                size_t used = 0;
                auto type = AFAceSerialization::tryParsingAceHeaderData(pending_, &used);
                if (!type) return pending_.size() < af::kAFAceHeaderBytes;
                decompressor_ = af::AFDecompressorForCompressionType(*type);
                server_.update(index_, [&](Connection& c) { c.compression = *type; });
                pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(used));
            }
            auto plain = decompressor_->decompressedDataForData(pending_);
            pending_.clear();
            if (!plain) return false;
            items_.insert(items_.end(), plain->begin(), plain->end());
            for (;;) {
                size_t used = 0;
                auto parsed = AFAceSerialization::tryParsingPacketData(items_, &used);
                if (!parsed) return parsed.error().code() == af::kAFAceSerializationNeedMoreData;
                items_.erase(items_.begin(), items_.begin() + static_cast<long>(used));
                if (!handle(*parsed)) return false;
            }
        }

        bool handle(const af::AFAceParsedData& parsed) {
            Item item;
            switch (parsed.type) {
                case af::kAFAceItemPing: item.kind = Item::Kind::Ping; break;
                case af::kAFAceItemPong: item.kind = Item::Kind::Pong; break;
                case af::kAFAceItemEnd: item.kind = Item::Kind::End; break;
                case af::kAFAceItemObject:
                case af::kAFAceItemObjectAlternate: item.kind = Item::Kind::Object; break;
                default: item.kind = Item::Kind::Nop; break;
            }
            item.identifier = parsed.identifier;
            if (parsed.object) {
                const plist::Value& o = *parsed.object;
                item.className = o.getString(vco::AceObjectClassPListKey).value_or("");
                item.group = o.getString(vco::AceObjectGroupPListKey).value_or("");
                item.aceId = o.getString(vco::AceObjectAceIdPListKey);
                item.refId = o.getString(vco::AceObjectRefIdPListKey);
                item.object = o;
                if (auto props = o.getDictionary(vco::AceObjectPropertiesPListKey)) {
                    item.packetNumber = props->getInt("packetNumber");
                    item.packetCount = props->getInt("packetCount");
                    if (auto codec = props->getString("codec")) item.codec = *codec;
                    else if (auto number = props->getInt("codec")) item.codec = std::to_string(*number);
                    if (auto packets = props->getArray("packets"))
                        for (size_t i = 0; i < packets->size(); ++i)
                            if (auto data = packets->getData(i)) item.packets.push_back(*data);
                    for (const auto& [key, value] : props->entries())
                        if (value.isNumber()) item.numbers[key] = value.asDouble();
                }
            }
            server_.addItem(index_, item);
            if (item.kind == Item::Kind::Object) ++objects_;
            if (fault_.dropAfterObjects >= 0 && objects_ >= fault_.dropAfterObjects) {
                reset();
                return false;
            }
            if (fault_.dropBeforeReplyAfterObjects >= 0) {
                if (objects_ < fault_.dropBeforeReplyAfterObjects) return true;  // nothing is answered
                reset();
                return false;
            }
            if (fault_.stallAfterObjects >= 0 && objects_ > fault_.stallAfterObjects) return true;
            Bytes reply;
            if (item.kind == Item::Kind::Ping) reply = pong(item.identifier);
            else if (parsed.object) reply = answer(*parsed.object, item);
            if (reply.empty()) return true;
            if (fault_.endAfterFirstReply && !endSent_) {
                auto end = compressor_.compressedDataForData(AFAceSerialization::aceDataForEnd());
                if (end) reply.insert(reply.end(), end->begin(), end->end());
                endSent_ = true;
            }
            return write(reply);
        }

        Bytes pong(uint32_t pingIdentifier) {
            auto out = compressor_.compressedDataForData(AFAceSerialization::aceDataForPong(pingIdentifier));
            return out ? *out : Bytes{};
        }

        Bytes encode(const vco::AceObject& object) {
            auto data = object.serializedAceData();
            if (!data) return {};
            auto out = compressor_.compressedDataForData(*data);
            return out ? *out : Bytes{};
        }

        std::string nextId() { return "srv-" + std::to_string(number_) + "-" + std::to_string(++sequence_); }

        template <class T>
        std::shared_ptr<T> reply(const std::optional<std::string>& refId) {
            auto o = T::create();
            o->setAceId(nextId());
            o->setRefId(refId);
            return o;
        }

        Bytes answer(const plist::Value& object, const Item& item) {
            using namespace vco;
            if (fault_.failAssistant) {
                // Without an assistant nothing else is served either.
                if (!isKind(object, VCOCreateAssistant::staticClassInfo()) && !isKind(object, VCOLoadAssistant::staticClassInfo()))
                    return {};
                auto failed = reply<VCOCommandFailed>(item.aceId);
                failed->setReason(std::string("no assistant for this account"));
                return encode(*failed);
            }
            if (isKind(object, VCOCreateAssistant::staticClassInfo())) {
                auto created = reply<VCOAssistantCreated>(item.aceId);
                created->setAssistantId("assistant-555-" + std::to_string(number_));
                std::optional<std::string> speechId;
                if (auto props = object.getDictionary(AceObjectPropertiesPListKey)) speechId = props->getString("speechId");
                created->setSpeechId(speechId.value_or("speech-555"));
                // The new assistant is loaded at once: a client becomes ready only on "loaded".
                auto loaded = reply<VCOAssistantLoaded>(item.aceId);
                loaded->setVersion("1");
                Bytes out = encode(*created);
                const Bytes ready = encode(*loaded);
                out.insert(out.end(), ready.begin(), ready.end());
                return out;
            }
            if (isKind(object, VCOLoadAssistant::staticClassInfo())) {
                auto loaded = reply<VCOAssistantLoaded>(item.aceId);
                loaded->setVersion("1");
                return encode(*loaded);
            }
            if (isKind(object, VCODestroyAssistant::staticClassInfo()))
                return encode(*reply<VCODezuzuzuzAestroyed>(item.aceId));
            if (isKind(object, VCOSStartSpeech::staticClassInfo())) {
                speechRequest_ = item.aceId;
                return {};
            }
            if (isKind(object, VCOSFinishSpeech::staticClassInfo())) {
                const auto ref = speechRequest_ ? speechRequest_ : item.aceId;
                auto recognized = reply<VCOSSpeechRecognized>(ref);
                recognized->setSessionId("session-555-" + std::to_string(number_));
                recognized->setRecognition(recognitionOf(server_.recognitionText()));
                Bytes out = encode(*recognized);
                const Bytes done = encode(*reply<VCORequestCompleted>(ref));
                out.insert(out.end(), done.begin(), done.end());
                speechRequest_.reset();
                return out;
            }
            if (isKind(object, VCOStartRequest::staticClassInfo())) {
                // With a query set the server first asks where the request comes from, and
                // completes the request once the answer is in.
                if (auto query = server_.requestOriginQuery()) {
                    auto get = reply<VCOGetRequestOrigin>(item.aceId);
                    get->setDesiredAccuracy(query->desiredAccuracy);
                    get->setSearchTimeout(query->searchTimeout);
                    get->setMaxAge(query->maxAge);
                    originQuery_ = get->aceId();
                    originRequest_ = item.aceId;
                    return encode(*get);
                }
                if (auto commands = server_.commandsForRequests(); !commands.empty()) {
                    Bytes out;
                    std::vector<std::string> sent;
                    for (const auto& command : commands) {
                        plist::Dictionary d;
                        for (const auto& [key, value] : command.entries()) d.set(key, value);
                        const std::string id = nextId();
                        d.set(AceObjectAceIdPListKey, plist::Value(id));
                        if (item.aceId) d.set(AceObjectRefIdPListKey, plist::Value(*item.aceId));
                        auto made = AceObject::newAceObjectWithDictionary(std::move(d).freeze());
                        if (!made || !*made) continue;
                        const Bytes encoded = encode(**made);
                        if (encoded.empty()) continue;
                        out.insert(out.end(), encoded.begin(), encoded.end());
                        commandsAwaited_.insert(id);
                        sent.push_back(id);
                    }
                    if (!commandsAwaited_.empty()) {
                        commandsRequest_ = item.aceId;
                        server_.update(index_, [sent = std::move(sent)](Connection& c) {
                            c.commandsSent.insert(c.commandsSent.end(), sent.begin(), sent.end());
                        });
                        return out;
                    }
                }
                return encode(*reply<VCORequestCompleted>(item.aceId));
            }
            // Anchor sync: the server's copy of each key is the generation of its last accepted chunk.
            if (isKind(object, VCOSyncGetAnchors::staticClassInfo())) {
                auto response = reply<VCOSyncGetAnchorsResponse>(item.aceId);
                std::vector<AceObjectPtr> anchors;
                const auto known = server_.syncGenerations();
                if (auto props = object.getDictionary(AceObjectPropertiesPListKey); props)
                    if (auto sources = props->getArray("sources"); sources)
                        for (size_t i = 0; const plist::Value* source = sources->get(i); ++i) {
                            if (!source->isString()) continue;
                            auto it = known.find(source->stringValue());
                            if (it == known.end()) continue;
                            auto anchor = VCOSyncAnchor::create();
                            anchor->setKey(it->first);
                            anchor->setGeneration(it->second);
                            anchors.push_back(anchor);
                        }
                response->setAnchors(std::move(anchors));
                return encode(*response);
            }
            if (isKind(object, VCOSyncChunk::staticClassInfo())) {
                auto accepted = reply<VCOSyncChunkAccepted>(item.aceId);
                auto props = object.getDictionary(AceObjectPropertiesPListKey);
                auto key = props ? props->getString("key") : std::nullopt;
                auto post = props ? props->getString("postGen") : std::nullopt;
                if (key) {
                    if (post) server_.setSyncGeneration(*key, *post);
                    auto current = VCOSyncAnchor::create();
                    current->setKey(key);
                    current->setGeneration(post);
                    accepted->setCurrent(current);
                }
                return encode(*accepted);
            }
            if (isKind(object, VCOSetRequestOrigin::staticClassInfo()) && originQuery_ && item.refId == originQuery_) {
                const auto request = originRequest_;
                originQuery_.reset();
                originRequest_.reset();
                return encode(*reply<VCORequestCompleted>(request));
            }
            // The wrist's answer to a command sent for the request; the last one completes it.
            if (item.refId && commandsAwaited_.erase(*item.refId) && commandsAwaited_.empty())
                return encode(*reply<VCORequestCompleted>(commandsRequest_));
            return {};
        }

        // One phrase, one interpretation, one token per word.
        static plist::Value recognitionOf(const std::string& text) {
            std::vector<plist::Value> tokens;
            size_t at = 0;
            while (at < text.size()) {
                const size_t end = std::min(text.find(' ', at), text.size());
                if (end > at)
                    tokens.push_back(plist::Value::dictionary({{"text", plist::Value(text.substr(at, end - at))},
                                                               {"removeSpaceBefore", plist::Value(false)},
                                                               {"removeSpaceAfter", plist::Value(false)}}));
                at = end + 1;
            }
            auto interpretation = plist::Value::dictionary({{"tokens", plist::Value::array(std::move(tokens))}});
            auto phrase = plist::Value::dictionary({{"interpretations", plist::Value::array({interpretation})}});
            return plist::Value::dictionary({{"phrases", plist::Value::array({phrase})}});
        }

        void closedByClient() {
            if (index_ != SIZE_MAX) server_.update(index_, [](Connection& c) { c.closedByClient = true; });
        }

        Impl& server_;
        int fd_;
        int number_;
        SSL* ssl_ = nullptr;
        Connection connection_;
        Fault fault_;
        size_t index_ = SIZE_MAX;
        Bytes pending_;
        Bytes items_;
        std::unique_ptr<af::AFDataDecompressor> decompressor_;
        af::AFZlibDataCompressor compressor_;
        int objects_ = 0;
        int sequence_ = 0;
        bool endSent_ = false;
        std::optional<std::string> speechRequest_;
        std::optional<std::string> originQuery_;    // the request-origin question asked
        std::optional<std::string> originRequest_;  // the request it was asked for
        std::set<std::string> commandsAwaited_;       // commands sent and not yet answered
        std::optional<std::string> commandsRequest_;  // the request they were sent for
    };

    Fault faultFor(int number) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = faults.find(number);
        return it == faults.end() ? defaultFault : it->second;
    }

    std::vector<plist::Value> commandsForRequests() {
        std::lock_guard<std::mutex> lock(mutex);
        return requestCommands;
    }
    std::optional<RequestOriginQuery> requestOriginQuery() {
        std::lock_guard<std::mutex> lock(mutex);
        return originQuery;
    }
    std::string recognitionText() {
        std::lock_guard<std::mutex> lock(mutex);
        return recognition;
    }

    std::map<std::string, std::string> syncGenerations() {
        std::lock_guard<std::mutex> lock(mutex);
        return syncGeneration;
    }
    void setSyncGeneration(const std::string& key, const std::string& generation) {
        std::lock_guard<std::mutex> lock(mutex);
        syncGeneration[key] = generation;
    }

    size_t addConnection(const Connection& c) {
        Recorder rec;
        size_t index;
        {
            std::lock_guard<std::mutex> lock(mutex);
            connections.push_back(c);
            index = connections.size() - 1;
            rec = recorder;
        }
        changed.notify_all();
        if (rec) rec(c, nullptr);
        return index;
    }

    void addItem(size_t index, const Item& item) {
        Recorder rec;
        Connection copy;
        {
            std::lock_guard<std::mutex> lock(mutex);
            connections[index].items.push_back(item);
            rec = recorder;
            if (rec) copy = connections[index];
        }
        changed.notify_all();
        if (rec) rec(copy, &copy.items.back());
    }

    void update(size_t index, const std::function<void(Connection&)>& change) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            change(connections[index]);
        }
        changed.notify_all();
    }

    // Each connection on a worker of its own, numbered from 1 in the order they came.
    void accepted(int fd) {
        const int n = ++connectionsAccepted;
        workers.emplace_back([this, fd, n] { Session(*this, fd, n).run(); });
    }
};

AceServer::AceServer(Options options) : impl_(std::make_shared<Impl>(options)) {
    // A client that hangs up before its answer is written must not end the process: the TLS
    // layer writes with write(2), which raises SIGPIPE. Such a write fails with EPIPE instead.
    ::signal(SIGPIPE, SIG_IGN);
    if (!impl_->certificate.ok()) return;
    certificatePem_ = impl_->certificate.pem();
    if (!options.trustAnchorPath.empty()) {
        // Appended: the simulated world's other servers keep their anchors in the same file.
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(options.trustAnchorPath).parent_path(), ec);
        std::ofstream(options.trustAnchorPath, std::ios::app) << certificatePem_;
    }
    impl_->listener = std::make_unique<LoopbackListener>(options.port, 16);
    if (!impl_->listener->ok()) return;
    port_ = impl_->listener->port();
    impl_->listener->start([impl = impl_.get()](int fd) { impl->accepted(fd); });
}

AceServer::~AceServer() {
    if (impl_->listener) {
        impl_->stopping = true;
        impl_->listener->stop();
        for (auto& t : impl_->workers) t.join();
    }
}

std::string AceServer::url(const std::string& path) const { return "https://localhost:" + std::to_string(port_) + path; }

void AceServer::setFault(int connection, Fault fault) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults[connection] = std::move(fault);
}

void AceServer::setDefaultFault(Fault fault) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->defaultFault = std::move(fault);
}

void AceServer::setRecognition(std::string text) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->recognition = std::move(text);
}

void AceServer::setRequestCommands(std::vector<plist::Value> commands) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->requestCommands = std::move(commands);
}

void AceServer::setRequestOriginQuery(std::optional<RequestOriginQuery> query) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->originQuery = std::move(query);
}

void AceServer::setRecorder(Recorder recorder) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->recorder = std::move(recorder);
}

std::map<std::string, std::string> AceServer::syncGenerations() const { return impl_->syncGenerations(); }

std::vector<AceServer::Connection> AceServer::connections() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->connections;
}

bool AceServer::waitFor(const std::function<bool(const std::vector<Connection>&)>& pred,
                        std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] { return pred(impl_->connections); });
}

}  // namespace kestros::testing
