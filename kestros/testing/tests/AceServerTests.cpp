// The loopback assistant server as a client sees it over TLS: its protocol answers, its scripted
// faults, its certificate and what it records.
#include "kestros/testing/AceServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kestros/af/AFAceSerialization.h"
#include "kestros/vco/VCOClasses.h"

namespace {

using kestros::af::AFAceParsedData;
using kestros::af::AFAceSerialization;
using kestros::af::Bytes;
using kestros::testing::AceServer;
using namespace std::chrono_literals;

// A client of the server: TLS against the server's own certificate as the only anchor.
class Client {
public:
    Client(uint16_t port, const std::string& anchorPem) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        BIO* bio = BIO_new_mem_buf(anchorPem.data(), static_cast<int>(anchorPem.size()));
        X509* anchor = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), anchor);
        X509_free(anchor);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        SSL_set1_host(ssl_, "localhost");
        connected_ = SSL_connect(ssl_) == 1;
        // Reads wait in poll only: what makes the socket readable may be no data (a ticket).
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~Client() {
        if (ssl_) SSL_free(ssl_);
        if (fd_ >= 0) ::close(fd_);
        SSL_CTX_free(ctx_);
        ERR_clear_error();
    }
    bool connected() const { return connected_; }
    X509* peerCertificate() const { return SSL_get0_peer_certificate(ssl_); }

    void write(const Bytes& b) {
        size_t at = 0;
        while (at < b.size()) {
            const int n = SSL_write(ssl_, b.data() + at, static_cast<int>(b.size() - at));
            if (n > 0) {
                at += static_cast<size_t>(n);
                continue;
            }
            const int e = SSL_get_error(ssl_, n);
            ASSERT_TRUE(e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) << "write failed: " << e;
            pollfd p{fd_, static_cast<short>(e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
            ::poll(&p, 1, 1000);
        }
    }
    void writeText(const std::string& s) { write(Bytes(s.begin(), s.end())); }

    // Opens the ACE stream: request header, then the zlib ACE header.
    void open(const std::string& extraHeaders = "") {
        writeText("ACE /ace HTTP/1.0\r\nHost: localhost\r\n" + extraHeaders + "\r\n");
        write(AFAceSerialization::aceDataForStreamHeaderWithCompressionType(2));
    }
    void send(const kestros::vco::AceObject& o) { write(*compressor_.compressedDataForData(*o.serializedAceData())); }
    void ping(uint32_t id) { write(*compressor_.compressedDataForData(AFAceSerialization::aceDataForPing(id))); }

    // Bytes until the wait passes with nothing more; nullopt once the connection failed (a reset).
    std::optional<Bytes> readFor(std::chrono::milliseconds wait) {
        Bytes out;
        for (;;) {
            if (SSL_pending(ssl_) == 0) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return out;
            }
            uint8_t buffer[4096];
            const int n = SSL_read(ssl_, buffer, sizeof buffer);
            if (n > 0) {
                out.insert(out.end(), buffer, buffer + n);
                continue;
            }
            const int e = SSL_get_error(ssl_, n);
            if (e == SSL_ERROR_ZERO_RETURN) return out;
            if (e == SSL_ERROR_WANT_READ) continue;
            lastErrno_ = errno;
            return out.empty() ? std::nullopt : std::optional<Bytes>(out);
        }
    }
    int lastErrno() const { return lastErrno_; }

    // Reads until `count` items arrived (or the wait passes) and returns them.
    std::vector<AFAceParsedData> items(size_t count, std::chrono::milliseconds wait = 5000ms) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (parsed_.size() < count && std::chrono::steady_clock::now() < deadline) {
            auto more = readFor(50ms);
            if (!more) break;
            feed(*more);
        }
        return parsed_;
    }
    const std::string& responseHeader() const { return header_; }

    void feed(const Bytes& more) {
        raw_.insert(raw_.end(), more.begin(), more.end());
        if (header_.empty()) {
            static const char kEnd[] = "\r\n\r\n";
            auto it = std::search(raw_.begin(), raw_.end(), kEnd, kEnd + 4);
            if (it == raw_.end()) return;
            header_.assign(raw_.begin(), it + 4);
            raw_.erase(raw_.begin(), it + 4);
        }
        if (!aceHeaderRead_) {
            size_t used = 0;
            if (!AFAceSerialization::tryParsingAceHeaderData(raw_, &used)) return;
            raw_.erase(raw_.begin(), raw_.begin() + static_cast<long>(used));
            aceHeaderRead_ = true;
        }
        auto plain = decompressor_.decompressedDataForData(raw_);
        raw_.clear();
        ASSERT_TRUE(plain);
        plain_.insert(plain_.end(), plain->begin(), plain->end());
        for (;;) {
            size_t used = 0;
            auto item = AFAceSerialization::tryParsingPacketData(plain_, &used);
            if (!item) break;
            parsed_.push_back(*item);
            plain_.erase(plain_.begin(), plain_.begin() + static_cast<long>(used));
        }
    }

private:
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    bool connected_ = false;
    int lastErrno_ = 0;
    kestros::af::AFZlibDataCompressor compressor_;
    kestros::af::AFZlibDataDecompressor decompressor_;
    Bytes raw_, plain_;
    std::string header_;
    bool aceHeaderRead_ = false;
    std::vector<AFAceParsedData> parsed_;
};

std::string classOf(const AFAceParsedData& item) {
    return item.object ? item.object->getString("class").value_or("?") : "(" + std::to_string(item.type) + ")";
}
std::string refOf(const AFAceParsedData& item) { return item.object ? item.object->getString("refId").value_or("") : ""; }

template <class T>
std::shared_ptr<T> command(const std::string& aceId) {
    auto o = T::create();
    o->setAceId(aceId);
    return o;
}

TEST(AceServerTest, AnswersTheSessionAndASpokenRequestAndRecordsWhatItReceived) {
    AceServer server({});
    ASSERT_TRUE(server.ok());
    server.setRecognition("set a timer for five minutes");
    Client client(server.port(), server.certificatePem());
    ASSERT_TRUE(client.connected());
    client.open("X-Companion-Type: Pelto\r\n");

    client.send(*command<kestros::vco::VCOCreateAssistant>("create-1"));
    client.ping(7);
    auto start = command<kestros::vco::VCOSStartSpeechRequest>("speech-1");
    start->setCodec(kestros::vco::VCOSCodecOPUS_Mono_16000Hz);
    client.send(*start);
    for (int n = 0; n < 3; ++n) {
        auto packet = command<kestros::vco::VCOSSpeechPacket>("packet-" + std::to_string(n));
        packet->setPacketNumber(n);
        packet->setPackets(kestros::plist::Value::array(
            {kestros::plist::Value::data(Bytes{uint8_t(n), 0xA1}), kestros::plist::Value::data(Bytes{uint8_t(n), 0xB2, 0x07})}));
        client.send(*packet);
    }
    auto finish = command<kestros::vco::VCOSFinishSpeech>("finish-1");
    finish->setPacketCount(6);
    client.send(*finish);

    auto items = client.items(5);
    EXPECT_NE(client.responseHeader().find("HTTP/1.1 200"), std::string::npos) << client.responseHeader();
    ASSERT_EQ(items.size(), 5u);
    // A created assistant is loaded as well, both answering the create.
    EXPECT_EQ(classOf(items[0]), kestros::vco::VCOAssistantCreated::staticClassInfo().encodedClassName);
    EXPECT_EQ(refOf(items[0]), "create-1");
    EXPECT_EQ(classOf(items[1]), kestros::vco::VCOAssistantLoaded::staticClassInfo().encodedClassName);
    EXPECT_EQ(refOf(items[1]), "create-1");
    EXPECT_EQ(items[2].type, kestros::af::kAFAceItemPong);
    EXPECT_EQ(items[2].identifier, 7u);
    EXPECT_EQ(classOf(items[3]), kestros::vco::VCOSSpeechRecognized::staticClassInfo().encodedClassName);
    EXPECT_EQ(refOf(items[3]), "speech-1");
    auto recognized = kestros::vco::VCOSSpeechRecognized::initWithDictionary(*items[3].object);
    ASSERT_TRUE(recognized);
    EXPECT_EQ((*recognized)->afBestTextInterpretation(), "set a timer for five minutes");
    EXPECT_EQ(classOf(items[4]), kestros::vco::VCORequestCompleted::staticClassInfo().encodedClassName);
    EXPECT_EQ(refOf(items[4]), "speech-1");

    ASSERT_TRUE(server.waitFor([](const auto& cs) { return cs.size() == 1 && cs[0].items.size() == 7; }, 5s));
    const auto c = server.connections()[0];
    EXPECT_EQ(c.number, 1);
    EXPECT_EQ(c.method, "ACE");
    EXPECT_EQ(c.target, "/ace");
    EXPECT_EQ(c.header("x-companion-type"), "Pelto");
    EXPECT_EQ(c.compression, 2);
    std::vector<int64_t> packets;
    for (const auto& item : c.items)
        if (item.packetNumber) packets.push_back(*item.packetNumber);
    EXPECT_EQ(packets, (std::vector<int64_t>{0, 1, 2}));
    // What each speech object carried is kept: the codec, the audio packets, the final count.
    EXPECT_EQ(c.items[2].codec, std::to_string(kestros::vco::VCOSCodecOPUS_Mono_16000Hz));
    EXPECT_EQ(c.items[4].packets, (std::vector<Bytes>{{1, 0xA1}, {1, 0xB2, 0x07}}));
    EXPECT_EQ(c.items.back().packetCount, 6);
    EXPECT_EQ(c.items[1].kind, AceServer::Item::Kind::Ping);
    EXPECT_EQ(c.items.back().aceId, "finish-1");
}

TEST(AceServerTest, LoadAndTextRequestAreAnsweredByReference) {
    AceServer server({});
    Client client(server.port(), server.certificatePem());
    ASSERT_TRUE(client.connected());
    client.open();
    client.send(*command<kestros::vco::VCOLoadAssistant>("load-1"));
    client.send(*command<kestros::vco::VCOStartRequest>("text-1"));
    client.send(*command<kestros::vco::VCODestroyAssistant>("destroy-1"));
    auto items = client.items(3);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(classOf(items[0]), kestros::vco::VCOAssistantLoaded::staticClassInfo().encodedClassName);
    EXPECT_EQ(refOf(items[0]), "load-1");
    EXPECT_EQ(classOf(items[1]), kestros::vco::VCORequestCompleted::staticClassInfo().encodedClassName);
    EXPECT_EQ(refOf(items[1]), "text-1");
    EXPECT_EQ(classOf(items[2]), kestros::vco::VCODezuzuzuzAestroyed::staticClassInfo().encodedClassName);
    EXPECT_EQ(refOf(items[2]), "destroy-1");
}

TEST(AceServerTest, ATextRequestIsAnsweredWithTheScriptedCommandsAndCompletedOnceEachIsAnswered) {
    AceServer server({});
    using kestros::plist::Value;
    using namespace kestros::vco;
    server.setRequestCommands(
        {Value::dictionary({{"class", Value(VCOCalendarShowNextEventClassIdentifier)}, {"group", Value(VCOCalendarGroupIdentifier)},
                            {"properties", Value::dictionary({})}}),
         Value::dictionary({{"class", Value(VCOAppsCheckRestrictionClassIdentifier)}, {"group", Value(VCOAppsGroupIdentifier)},
                            {"properties", Value::dictionary({{"launchId", Value("com.example.trailmix")}})}})});
    Client client(server.port(), server.certificatePem());
    ASSERT_TRUE(client.connected());
    client.open();
    client.send(*command<kestros::vco::VCOStartRequest>("text-1"));
    auto items = client.items(2);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(classOf(items[0]), VCOCalendarShowNextEventClassIdentifier);
    EXPECT_EQ(refOf(items[0]), "text-1");
    EXPECT_EQ(classOf(items[1]), VCOAppsCheckRestrictionClassIdentifier);
    EXPECT_EQ(items[1].object->getDictionary("properties")->getString("launchId"), "com.example.trailmix");
    const std::string first = items[0].object->getString("aceId").value_or("");
    const std::string second = items[1].object->getString("aceId").value_or("");
    ASSERT_FALSE(first.empty());
    ASSERT_NE(first, second);

    // Not complete until both are answered; something else referring to the request is no answer.
    auto succeeded = [](const std::string& aceId, const std::string& refId) {
        auto o = kestros::vco::VCOCommandSucceeded::create();
        o->setAceId(aceId);
        o->setRefId(refId);
        return o;
    };
    client.send(*succeeded("wrist-1", first));
    client.send(*succeeded("wrist-2", "text-1"));
    EXPECT_EQ(client.items(3, std::chrono::milliseconds(300)).size(), 2u);
    client.send(*succeeded("wrist-3", second));
    items = client.items(3);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(classOf(items[2]), kestros::vco::VCORequestCompleted::staticClassInfo().encodedClassName);
    EXPECT_EQ(refOf(items[2]), "text-1");
    const auto seen = server.connections();
    ASSERT_EQ(seen.size(), 1u);
    const auto& answers = seen[0].items;
    ASSERT_FALSE(answers.empty());
    ASSERT_TRUE(answers.back().object);
    EXPECT_EQ(answers.back().object->getString("refId"), second) << "the whole object is recorded";
    EXPECT_EQ(seen[0].commandsSent, (std::vector<std::string>{first, second}));
}

// Each fault on the first connection only: the second is served normally, as a retry would be.
TEST(AceServerTest, ScriptedFaultsHitTheirConnectionOnly) {
    struct Case {
        const char* spec;
        std::function<void(Client&)> check;
    };
    const std::vector<Case> cases = {
        {"1:status=503",
         [](Client& c) {
             auto bytes = c.readFor(2000ms);
             ASSERT_TRUE(bytes);
             EXPECT_EQ(std::string(bytes->begin(), bytes->end()).rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
         }},
        {"1:redirect=https://localhost:1/ace",
         [](Client& c) {
             auto bytes = c.readFor(2000ms);
             ASSERT_TRUE(bytes);
             const std::string text(bytes->begin(), bytes->end());
             EXPECT_EQ(text.rfind("HTTP/1.1 302", 0), 0u) << text;
             EXPECT_NE(text.find("Location: https://localhost:1/ace\r\n"), std::string::npos);
         }},
        {"1:silent",
         [](Client& c) {
             c.send(*command<kestros::vco::VCOCreateAssistant>("x"));
             auto bytes = c.readFor(300ms);
             ASSERT_TRUE(bytes);
             EXPECT_TRUE(bytes->empty());
         }},
        {"1:stall-after=0",
         [](Client& c) {
             c.ping(3);
             c.send(*command<kestros::vco::VCOCreateAssistant>("x"));
             c.ping(4);
             auto items = c.items(2, 400ms);
             ASSERT_EQ(items.size(), 1u);  // the ping before any object is still answered
             EXPECT_EQ(items[0].identifier, 3u);
         }},
        {"1:drop-after=1",
         [](Client& c) {
             c.send(*command<kestros::vco::VCOCreateAssistant>("x"));
             auto bytes = c.readFor(2000ms);
             while (bytes && !bytes->empty()) bytes = c.readFor(2000ms);  // the header, then the reset
             EXPECT_FALSE(bytes);
             // A reset; the library may report the alert it then failed to send instead.
             EXPECT_TRUE(c.lastErrno() == ECONNRESET || c.lastErrno() == EPIPE) << c.lastErrno();
         }},
        {"1:drop-before-reply=2",
         [](Client& c) {
             c.ping(3);
             c.send(*command<kestros::vco::VCOCreateAssistant>("x"));
             auto bytes = c.readFor(300ms);
             ASSERT_TRUE(bytes);
             EXPECT_TRUE(bytes->empty()) << "neither the header nor the pong nor an answer";
             c.send(*command<kestros::vco::VCOCreateAssistant>("y"));
             bytes = c.readFor(2000ms);
             EXPECT_FALSE(bytes && !bytes->empty());
             EXPECT_TRUE(c.lastErrno() == ECONNRESET || c.lastErrno() == EPIPE) << c.lastErrno();
         }},
        {"1:fail-assistant",
         [](Client& c) {
             c.send(*command<kestros::vco::VCOLoadAssistant>("y"));
             auto items = c.items(2, 400ms);
             ASSERT_EQ(items.size(), 1u);  // the failure alone, no loaded
             EXPECT_EQ(refOf(items[0]), "y");
         }},
        {"1:split,end",
         [](Client& c) {
             c.send(*command<kestros::vco::VCOCreateAssistant>("x"));
             auto items = c.items(3);
             ASSERT_EQ(items.size(), 3u);
             EXPECT_EQ(refOf(items[0]), "x");
             EXPECT_EQ(refOf(items[1]), "x");
             EXPECT_EQ(items[2].type, kestros::af::kAFAceItemEnd);
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.spec);
        AceServer server({});
        auto fault = AceServer::parseFault(k.spec, nullptr);
        ASSERT_TRUE(fault);
        server.setFault(fault->first, fault->second);
        {
            Client first(server.port(), server.certificatePem());
            ASSERT_TRUE(first.connected());
            first.open();
            k.check(first);
        }
        Client second(server.port(), server.certificatePem());
        ASSERT_TRUE(second.connected());
        second.open();
        second.send(*command<kestros::vco::VCOCreateAssistant>("again"));
        auto items = second.items(2);
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(refOf(items[0]), "again");
    }
}

TEST(AceServerTest, FaultSpecsParseOrSayWhy) {
    struct Case {
        const char* text;
        bool ok;
        int connection;
        int status;
    };
    const Case cases[] = {
        {"1:status=503", true, 1, 503},   {"2:redirect=https://a.example/ace", true, 2, 302},
        {"3:status=307,redirect=https://b.example/", true, 3, 307},
        {"1:silent", true, 1, 200},       {"4:drop-after=2,split", true, 4, 200},
        {"status=503", false, 0, 0},      {"0:silent", false, 0, 0},
        {"1:", false, 0, 0},              {"1:status=99", false, 0, 0},
        {"1:status=abc", false, 0, 0},    {"1:drop-after=-1", false, 0, 0},
        {"1:silent=yes", false, 0, 0},    {"1:explode", false, 0, 0},
        {"5:drop-before-reply=1", true, 5, 200}, {"1:drop-before-reply", false, 0, 0},
        {"99999999999:silent", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        auto fault = AceServer::parseFault(c.text, &why);
        ASSERT_EQ(fault.has_value(), c.ok) << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(fault->first, c.connection);
        EXPECT_EQ(fault->second.status, c.status);
    }
    auto drop = AceServer::parseFault("4:drop-after=2,split", nullptr);
    EXPECT_EQ(drop->second.dropAfterObjects, 2);
    EXPECT_TRUE(drop->second.splitWrites);
    EXPECT_EQ(AceServer::parseFault("5:drop-before-reply=1", nullptr)->second.dropBeforeReplyAfterObjects, 1);
}

bool hasPolicy(X509* cert, const char* oid) {
    auto* policies = static_cast<CERTIFICATEPOLICIES*>(X509_get_ext_d2i(cert, NID_certificate_policies, nullptr, nullptr));
    bool found = false;
    for (int i = 0; policies && i < sk_POLICYINFO_num(policies); ++i) {
        char text[80];
        OBJ_obj2txt(text, sizeof text, sk_POLICYINFO_value(policies, i)->policyid, 1);
        if (std::string(text) == oid) found = true;
    }
    if (policies) sk_POLICYINFO_pop_free(policies, POLICYINFO_free);
    return found;
}

TEST(AceServerTest, CertificateCarriesExtendedValidationUnlessAskedNotToAndJoinsTheAnchorFile) {
    const auto dir = std::filesystem::temp_directory_path() / ("ace-anchors-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto anchors = (dir / "anchors.pem").string();
    AceServer::Options ev;
    ev.trustAnchorPath = anchors;
    AceServer::Options plain = ev;
    plain.extendedValidation = false;
    AceServer withEV(ev);
    AceServer without(plain);
    {
        Client c(withEV.port(), withEV.certificatePem());
        ASSERT_TRUE(c.connected());
        EXPECT_TRUE(hasPolicy(c.peerCertificate(), "2.23.140.1.1"));
        char org[128] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(c.peerCertificate()), NID_organizationName, org, sizeof org);
        EXPECT_STREQ(org, "Quayside Assistant Ltd");
    }
    {
        Client c(without.port(), without.certificatePem());
        ASSERT_TRUE(c.connected());
        EXPECT_FALSE(hasPolicy(c.peerCertificate(), "2.23.140.1.1"));
    }
    // Another server's certificate is not trusted for this one.
    Client stranger(withEV.port(), without.certificatePem());
    EXPECT_FALSE(stranger.connected());
    std::stringstream text;
    text << std::ifstream(anchors).rdbuf();
    EXPECT_NE(text.str().find(withEV.certificatePem()), std::string::npos);
    EXPECT_NE(text.str().find(without.certificatePem()), std::string::npos);
    std::filesystem::remove_all(dir);
}

}  // namespace
