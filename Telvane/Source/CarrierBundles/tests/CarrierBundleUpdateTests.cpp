// The update check against a loopback https server with a test certificate: signed, tampered
// and unsigned versions lists, the digest of the archive, safe staging, the user's answer and the
// installed bundle; and the canonical digest's properties.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "Telvane/Source/CarrierBundles/BundleFile.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleDigest.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleManager.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleUpdateHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleUpdates.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/fku/QpcJetsamAssertion.h"
#include "kestros/fku/HttpRequest.h"
#include "kestros/install/ArchiveCopier.h"
#include "kestros/net/HttpReadStream.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/security/Digest.h"
#include "kestros/security/FolderSignature.h"
#include "kestros/security/RsaDigest.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/qpc/Testing.h"
#include "kestros/usernotif/Alert.h"
#include "kestros/usernotif/Testing.h"

namespace plist = kestros::plist;
namespace fs = std::filesystem;
using kestros::security::Key;

namespace {

// One canned answer of the loopback server. The headers string is pasted into the response as it
// stands, so each header in it must end with its own CRLF, as in "Content-Encoding: br\r\n". The
// length and connection headers are added when the answer is sent.
struct Route {
    int status = 200;
    std::string headers;
    std::vector<uint8_t> body;
};

// An https server on loopback, one thread, answering each connection from a route table.
class TlsServer {
public:
    // Builds a self-signed certificate, binds a listening socket and only then starts the thread,
    // so by the time a test asks for a URL the port is known and connections already queue.
    // Results of the OpenSSL and socket calls are not checked here; a failure shows up later as a
    // failed request.
    TlsServer() {
        key_ = EVP_EC_gen("P-256");
        cert_ = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
        // Valid from one hour ago to one hour ahead, which leaves room for small clock differences
        // while a test runs.
        X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
        X509_set_pubkey(cert_, key_);
        X509_NAME* name = X509_get_subject_name(cert_);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        static int made = 0;
        // The counter and the process id give each server its own subject name, for example
        // "cb-2-" followed by the pid. OpenSSL finds trusted certificates by subject, so two
        // servers with different keys must not share one.
        const std::string unit = "cb-" + std::to_string(++made) + "-" + std::to_string(::getpid());
        X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(unit.c_str()), -1, -1, 0);
        // The issuer is the same name as the subject, which makes the certificate self-signed and
        // lets its own PEM file act as the trust root. The name is copied at this call, so both
        // entries have to be in it already.
        X509_set_issuer_name(cert_, name);
        // The host name is matched against this alternative name, and url() builds its addresses
        // with the same "localhost". X509_add_ext stores a copy, so the extension is freed here.
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "DNS:localhost");
        X509_add_ext(cert_, ext, -1);
        X509_EXTENSION_free(ext);
        // Signing comes last because the signature covers the name, the dates, the key and the
        // extension; a field changed afterwards would make the certificate invalid.
        X509_sign(cert_, key_, EVP_sha256());
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, cert_);
        SSL_CTX_use_PrivateKey(ctx_, key_);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is left at zero, so the kernel picks a free one and parallel test processes do
        // not collide. The number chosen is read back after the bind.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: the flag is set, the shutdown wakes a thread blocked in accept, and the
    // thread is joined before the descriptor and the OpenSSL objects it uses are released. Closing
    // the descriptor before the join could let its number be reused while serve() still accepts on
    // it.
    ~TlsServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        SSL_CTX_free(ctx_);
        X509_free(cert_);
        EVP_PKEY_free(key_);
    }
    // Writes the certificate as PEM, which the client side then loads as an extra trust root.
    void writeTrust(const fs::path& path) const {
        FILE* f = std::fopen(path.c_str(), "w");
        PEM_write_X509(f, cert_);
        std::fclose(f);
    }
    std::string url(const std::string& path) const { return "https://localhost:" + std::to_string(port_) + path; }
    // Adds or replaces the answer for an exact path. It may be called while the thread is serving,
    // hence the lock; a later call for the same path wins, which lets one test serve several lists
    // in turn.
    void route(const std::string& path, Route r) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(r);
    }
    // Returns a copy of the latest request as received, request line and headers together, so a
    // test can search it for a header.
    std::string lastRequest() {
        std::lock_guard lock(mutex_);
        return lastRequest_;
    }

private:
    // Handles one connection at a time: handshake, request headers, one answer, close. A path
    // without a route gets a 404, and a client that breaks off the handshake is dropped without
    // touching lastRequest_.
    void serve() {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            // A client that connects and then stays silent would otherwise block this single
            // thread, and with it the join in the destructor. After ten seconds without data the
            // read fails and the connection is given up.
            timeval tv{10, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, c);
            if (SSL_accept(ssl) == 1) {
                char buffer[4096];
                std::string in;
                // Reads up to the blank line that ends the headers, since a request may arrive in
                // several pieces. A request body is not waited for.
                while (in.find("\r\n\r\n") == std::string::npos) {
                    const int n = SSL_read(ssl, buffer, sizeof buffer);
                    if (n <= 0) break;
                    in.append(buffer, static_cast<size_t>(n));
                }
                // The path lies between the first two spaces. For "GET /version.xml HTTP/1.1" the
                // spaces are at 3 and 16, so 16 - 3 - 1 = 12 characters are taken from position 4,
                // giving "/version.xml".
                const auto sp = in.find(' ');
                const std::string path = in.substr(sp + 1, in.find(' ', sp + 1) - sp - 1);
                Route r{404, "", {}};
                {
                    // The route is copied under the lock and the lock is dropped before writing,
                    // so a slow client cannot hold up a test that calls route() or lastRequest().
                    std::lock_guard lock(mutex_);
                    lastRequest_ = in;
                    if (auto it = routes_.find(path); it != routes_.end()) r = it->second;
                }
                std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Length: " +
                                   std::to_string(r.body.size()) + "\r\nConnection: close\r\n" + r.headers + "\r\n";
                SSL_write(ssl, head.data(), static_cast<int>(head.size()));
                if (!r.body.empty()) SSL_write(ssl, r.body.data(), static_cast<int>(r.body.size()));
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ::close(c);
        }
    }
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    uint16_t port_ = 0;
    // Set by the destructor on the test's thread and read by the server thread, so it has to be
    // atomic.
    std::atomic<bool> stop_{false};
    // Started in the constructor's body, when the members declared below it already exist, and
    // joined in the destructor's body before they are destroyed.
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::string lastRequest_;
};

// Signs the versions table. The key is made on first use and kept for the life of the process,
// because generating an RSA key for each test would be slow; it is never freed on purpose of
// outliving all callers.
const Key& listSigner() {
    static const Key* k = new Key(*Key::generateRsa(2048));
    return *k;
}
// Signs the bundle folders. It is separate from the list key so that the two signatures are
// established independently: this one is trusted through the bundle trust set, the other through a
// key file.
const Key& bundleSigner() {
    static const Key* k = new Key(*Key::generateRsa(2048));
    return *k;
}

// Reads a whole file as bytes. A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The usual path through the helpers is archive() to build and sign a bundle, table() to describe
// it in a signed list, serve() to publish both, and check() to run the handler against them.
// Because the steps are separate, a test can spoil one of them and leave the others valid. The
// base fixture supplies the device root that the paths lie under.
class CarrierBundleUpdateTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        setMobileFileOpsForTesting(makeDeviceRootFileOps());
        // The server is a member, so it is already running with its certificate made when SetUp
        // begins. The trust file must be written before its path is handed to the stream class.
        server_.writeTrust(root() / "ca.pem");
        kestros::net::HttpReadStream::setExtraTrustFile((root() / "ca.pem").string());
        ASSERT_TRUE(kestros::security::folder::trustKey(kCarrierBundleTrustSet, "test", bundleSigner()));
        // The list signer's public key goes into the trust folder in PKCS#1 DER form, so
        // signatures made by table() can be checked against a file on the device root. The
        // temporary stream is closed at the end of its statement, which flushes the key before a
        // test starts.
        const auto der = kestros::security::rsaPublicKeyPkcs1Der(listSigner());
        const fs::path trust = kestros::root::path("/System/Library/Kestros/Trust");
        fs::create_directories(trust);
        std::ofstream(trust / kVersionsSignerKeyFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(der.data()), std::streamsize(der.size()));
        fs::create_directories(kestros::root::user("_wireless")->home / "Library");
        fs::create_directories(CarrierBundleManager::userLocationPath());
        // The version entries in these tests are mostly keyed "8.0", which a device at 8.1
        // accepts. VersionPickAndMatchCollection shows that an entry above the device's version,
        // such as 8.2, is passed over.
        kestros::device::setAnswerForTests("ProductVersion", plist::Value("8.1"));
    }
    void TearDown() override {
        // The version answer and the file operations are set through free functions and would
        // outlast this fixture, so they are put back before the base class takes the device root
        // down.
        kestros::device::setAnswerForTests("ProductVersion", std::nullopt);
        setMobileFileOpsForTesting(nullptr);
        ThreadedDeviceTest::TearDown();
    }

    // An archive holding Payload/<name>.bundle, signed by the given key (none: unsigned).
    // Its offer texts: "full" with a decline button, "mandatory" without one, "none" no table at all.
    std::vector<uint8_t> archive(const std::string& name, const Key* key = &bundleSigner(),
                                 const std::string& texts = "full") {
        // Loops build the same bundle name again with other texts, so the folder is cleared first.
        // Otherwise a strings table or signature from the previous round would end up in the new
        // archive.
        const fs::path dir = root() / "make" / (name + ".bundle");
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (texts != "none") {
            fs::create_directories(dir / "en.lproj");
            std::string strings = "\"CBMessageTitle\" = \"New settings\";\n\"CBMessageBody\" = \"Update now?\";\n"
                                  "\"CBMessageAcceptButton\" = \"Update\";\n";
            if (texts == "full") strings += "\"CBMessageDeclineButton\" = \"Not Now\";\n";
            std::ofstream(dir / "en.lproj" / "CBMessage.strings") << strings;
        }
        EXPECT_OK(plist::writeFile(dir / "Info.plist",
                                   plist::Value::dictionary({{"CFBundleIdentifier", plist::Value("com.new." + name)},
                                                             {"CFBundleVersion", "2.0"}}),
                                   plist::Format::Xml));
        EXPECT_OK(plist::writeFile(dir / "carrier.plist", plist::Value::dictionary({{"v", 2}}), plist::Format::Xml));
        // The folder is signed after its last file is written and before it is zipped, so the
        // signature covers the final contents and travels inside the archive.
        if (key) {
            EXPECT_TRUE(kestros::security::folder::sign(dir, *key));
        }
        std::vector<kestros::install::ArchiveEntry> entries;
        // Entry names are rebuilt relative to the bundle folder, for example
        // "Payload/310410.bundle/en.lproj/CBMessage.strings". Folders get a trailing slash and no
        // data.
        for (auto& e : fs::recursive_directory_iterator(dir)) {
            const std::string rel = "Payload/" + name + ".bundle/" + fs::relative(e.path(), dir).generic_string();
            if (e.is_directory()) entries.push_back({rel + "/", true, {}});
            else entries.push_back({rel, false, readAll(e.path())});
        }
        return kestros::install::makeZip(entries);
    }
    static void EXPECT_OK(const kestros::Status& s) { EXPECT_TRUE(s.ok()); }

    // Builds the list entry name, ByProductType, "Tabrel", "8.0", and under it the archive's URL,
    // SHA-1 digest and version. The digest is taken from the zip passed in here, so serving
    // different bytes under that URL creates a mismatch.
    plist::Value table(const std::string& name, const std::vector<uint8_t>& zip, bool sign = true) {
        const auto sha = kestros::security::digest(kestros::security::DigestAlgorithm::Sha1, zip);
        plist::Value version = plist::Value::dictionary({{"BundleURL", plist::Value(server_.url("/" + name + ".qcfg"))},
                                                         {"Digest", plist::Value::data(sha)},
                                                         {"BuildVersion", "2.0"}});
        plist::Value t = plist::Value::dictionary(
            {{plist::Value(name).stringValue(),
              plist::Value::dictionary(
                  {{"ByProductType", plist::Value::dictionary({{"Tabrel", plist::Value::dictionary({{"8.0", version}})}})}})}});
        if (!sign) return t;
        // The digest is computed while the table has no signature, and the signature is then added
        // at the top level. This works because the digest leaves "signature" entries out, so a
        // checker gets the same value from the signed table.
        auto [status, digest] = computeDictionaryDigest(t);
        EXPECT_EQ(status, 0);
        auto signature = kestros::security::signRsaSha1Digest(listSigner(), digest);
        plist::Dictionary d(t);
        d.set("signature", plist::Value::data(*signature));
        return d.freeze();
    }
    plist::Value request(const std::string& name) {
        return plist::Value::dictionary(
            {{"kBundleUpdateCheckCriteria",
              plist::Value::array({plist::Value::dictionary({{"kBundleNameToCheckForUpdate", plist::Value(name)},
                                                             {"kUpdateBundleType", 1}})})}});
    }
    // Publishes the archive and the list, then points the versions URL preference at the list. The
    // port differs from server to server, so the preference has to be written by each test through
    // this call.
    void serve(const std::string& name, const std::vector<uint8_t>& zip, const plist::Value& byVersion) {
        server_.route("/" + name + ".qcfg", {200, "", zip});
        auto xml = plist::encodeXml(plist::Value::dictionary({{"PortadevCarrierBundlesByProductVersion", byVersion}}));
        server_.route("/version.xml", {200, "", std::vector<uint8_t>(xml->begin(), xml->end())});
        setDeviceSpecificPreference(kBundleVersionsURLKey, plist::Value(server_.url("/version.xml")));
    }
    // Runs a whole check with a prompt that gives a fixed answer whatever texts it receives. A
    // result count other than one is reported as kUnknown, so a test that expects kUnknown itself
    // should look at the results directly.
    BundleUpdateResult check(const std::string& name, CarrierBundleUpdateHandler::Answer answer =
                                                          CarrierBundleUpdateHandler::Answer::Accepted) {
        auto handler = CarrierBundleUpdateHandler::create(request(name), BundleUpdateCheckTrigger::kUser);
        handler->setPrompt([answer](auto&&...) { return answer; });
        auto results = handler->checkForUpdate();
        if (results.size() != 1) return BundleUpdateResult::kUnknown;
        return results[0].second;
    }
    // The name is appended without a separator, so the location path must end in a slash. The
    // installed folder has no ".bundle" suffix, although the folder in the archive does.
    std::string installed(const std::string& name) { return CarrierBundleManager::userLocationPath() + name; }

    TlsServer server_;
};

TEST_F(CarrierBundleUpdateTest, SignedListInstallsTheVerifiedBundleInTheUserLocation) {
    const auto zip = archive("310410");
    serve("310410", zip, table("310410", zip));
    EXPECT_EQ(check("310410"), BundleUpdateResult::kNewUpdate);
    // The signature is checked again on the installed copy, which shows that the files arrived
    // complete and with their signature, not just that the archive was good.
    EXPECT_TRUE(verifyCarrierBundleSignature(installed("310410"), std::nullopt, false));
    EXPECT_TRUE(fs::exists(installed("310410") + "/carrier.plist"));
    // Nothing is left in the staging folders.
    for (auto& e : fs::directory_iterator(kestros::root::path("/tmp")))
        EXPECT_EQ(e.path().filename().string().rfind("CBTemp.", 0), std::string::npos);
}

TEST_F(CarrierBundleUpdateTest, TheOfferTextsComeFromTheBundleAndAMissingDeclineMakesANotice) {
    struct Case {
        std::string texts;
        BundleUpdateResult result;
        std::string decline;  // what the prompt was given; "-" when it was never shown
    };
    const Case cases[] = {
        {"full", BundleUpdateResult::kNewUpdate, "Not Now"},
        {"mandatory", BundleUpdateResult::kNewUpdate, ""},
        {"none", BundleUpdateResult::kNewUpdateFailed, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texts);
        // Each case starts without the bundle that the previous one installed.
        fs::remove_all(installed("310410"));
        const auto zip = archive("310410", &bundleSigner(), c.texts);
        serve("310410", zip, table("310410", zip));
        auto handler = CarrierBundleUpdateHandler::create(request("310410"), BundleUpdateCheckTrigger::kUser);
        // The dash stays in place if the prompt is never called, which tells "not asked" apart
        // from "asked without a decline button". A bundle with no strings table fails before the
        // prompt.
        std::string decline = "-", title;
        handler->setPrompt([&](const std::string& t, const std::string&, const std::string&, const std::string& d) {
            title = t;
            decline = d;
            return CarrierBundleUpdateHandler::Answer::Accepted;
        });
        auto results = handler->checkForUpdate();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].second, c.result);
        EXPECT_EQ(decline, c.decline);
        if (c.decline != "-") {
            EXPECT_EQ(title, "New settings");
        }
    }
}

// Without a prompt of its own the handler asks through the shell: an alert with both buttons, or a
// one-button notice for a mandatory update.
TEST_F(CarrierBundleUpdateTest, TheShellShowsTheOfferOrTheNotice) {
    namespace un = kestros::usernotif;
    kestros::qpc::testing::useInProcessTransport(true);
    // The service's fixed answer stands in for the user: the alternate button refuses and the
    // default button accepts. The one-button notice goes out as a different request, and its
    // success code counts as acceptance.
    struct Case {
        std::string texts;
        int32_t answer;
        BundleUpdateResult result;
        const char* request;
    };
    const Case cases[] = {
        {"full", un::kAlertAlternateResponse, BundleUpdateResult::kNewUpdateRefused, "displayAlert"},
        {"full", un::kAlertDefaultResponse, BundleUpdateResult::kNewUpdate, "displayAlert"},
        {"mandatory", un::kResultSuccess, BundleUpdateResult::kNewUpdate, "display"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texts + " " + std::to_string(c.answer));
        fs::remove_all(installed("310410"));
        // A fresh service for each case keeps the recorded requests apart, so exactly one is
        // expected below. No prompt is set on the handler, which is what sends the question this
        // way.
        auto shell = un::testing::TestService::start(c.answer);
        const auto zip = archive("310410", &bundleSigner(), c.texts);
        serve("310410", zip, table("310410", zip));
        auto handler = CarrierBundleUpdateHandler::create(request("310410"), BundleUpdateCheckTrigger::kUser);
        auto results = handler->checkForUpdate();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].second, c.result);
        auto shown = shell->requests();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]["kRequest"].stringValue(), c.request);
        // An offer never holds the update queue without end.
        if (std::string(c.request) == "displayAlert") {
            EXPECT_GT(shown[0]["kTimeout"].asDouble(), 0.0);
        }
        EXPECT_EQ(shown[0]["kContents"][un::kAlertHeaderKey].stringValue(), "New settings");
        EXPECT_EQ(shown[0]["kContents"][un::kDefaultButtonTitleKey].stringValue(), "Update");
        // The key may be absent for a notice, so it is looked up by pointer, and an absent title
        // is treated like an empty one.
        const plist::Value* alternate = shown[0]["kContents"].get(un::kAlternateButtonTitleKey);
        EXPECT_EQ(alternate ? alternate->stringValue() : std::string(), c.texts == "full" ? "Not Now" : "");
        shell->stop();
    }
    kestros::qpc::testing::useInProcessTransport(false);
}

TEST_F(CarrierBundleUpdateTest, TheCheckHoldsAnActivityUntilTheHandlerGoes) {
    const auto zip = archive("310410");
    serve("310410", zip, table("310410", zip));
    auto names = [] { return kestros::fku::QpcJetsamAssertion::instance()->activeNames(); };
    auto count = [&] {
        auto n = names();
        return std::count(n.begin(), n.end(), std::string("CarrierBundleUpdateHandler"));
    };
    // Counted relative to a starting value, so activities of the same name that are already active
    // do not disturb the test.
    const auto before = count();
    auto handler = CarrierBundleUpdateHandler::create(request("310410"), BundleUpdateCheckTrigger::kUser);
    // Creating a handler takes no activity. The check takes one and still holds it after
    // returning, and destroying the handler gives it back.
    EXPECT_EQ(count(), before);
    handler->checkForUpdate();
    EXPECT_EQ(count(), before + 1);
    handler.reset();
    EXPECT_EQ(count(), before);
}

TEST_F(CarrierBundleUpdateTest, TamperedOrUnsignedListsOfferNothing) {
    const auto zip = archive("310410");
    plist::Dictionary tampered(table("310410", zip));
    // The extra entry is added after signing, so the old signature no longer fits the table's
    // digest. The entry for 310410 itself is unchanged, yet nothing from the list may be used.
    tampered.set("311", plist::Value::dictionary({{"x", 1}}));
    serve("310410", zip, tampered.freeze());
    EXPECT_EQ(check("310410"), BundleUpdateResult::kNoUpdate);
    // The same valid table without a signature is treated like a tampered one: no update is
    // reported, and no failure either.
    serve("310410", zip, table("310410", zip, false));
    EXPECT_EQ(check("310410"), BundleUpdateResult::kNoUpdate);
    EXPECT_FALSE(fs::exists(installed("310410")));
}

TEST_F(CarrierBundleUpdateTest, ArchiveDigestAnswerAndBundleSignatureDecide) {
    const auto zip = archive("310410");
    auto other = zip;
    // One flipped bit in the last byte keeps the size the same, so only the digest can tell the
    // served archive from the one the list describes.
    other.back() ^= 1;
    serve("310410", other, table("310410", zip));
    EXPECT_EQ(check("310410"), BundleUpdateResult::kDownloadFailed);
    serve("310410", zip, table("310410", zip));
    // With list and archive both good, the user's refusal alone stops the installation.
    EXPECT_EQ(check("310410", CarrierBundleUpdateHandler::Answer::Declined), BundleUpdateResult::kNewUpdateRefused);
    EXPECT_FALSE(fs::exists(installed("310410")));
    // The list is signed and the archive digest matches, so what fails here is the missing
    // signature on the bundle itself. A valid list does not replace it.
    const auto unsignedZip = archive("311", nullptr);
    serve("311", unsignedZip, table("311", unsignedZip));
    EXPECT_EQ(check("311"), BundleUpdateResult::kNewUpdateFailed);
    EXPECT_FALSE(fs::exists(installed("311")));
    // The entry name climbs out of the folder it would be unpacked into. The digest matches again,
    // so the failure comes after the download and is reported as a failed update, not a failed
    // download.
    const auto unsafe = kestros::install::makeZip({{"../../escape", false, {1, 2, 3}}});
    serve("312", unsafe, table("312", unsafe));
    EXPECT_EQ(check("312"), BundleUpdateResult::kNewUpdateFailed);
}

TEST_F(CarrierBundleUpdateTest, FetchNeedsHttpsStatus200AndAKnownEncoding) {
    std::vector<uint8_t> data;
    const std::vector<uint8_t> body = {'a', 'b', 'c'};
    server_.route("/plain", {200, "", body});
    // The encoding name is in capitals to show that it is matched without regard to case.
    server_.route("/gz", {200, "Content-Encoding: GZIP\r\n", *kestros::fku::Http::gzipCompress(body)});
    // The body is readable as it is, but the header names an encoding that the client does not
    // offer, so the fetch must fail instead of handing over undecoded bytes. The next route is the
    // opposite: a known encoding whose data is not gzip.
    server_.route("/br", {200, "Content-Encoding: br\r\n", body});
    server_.route("/badgz", {200, "Content-Encoding: gzip\r\n", body});
    server_.route("/missing", {404, "", body});
    // The redirect leads to plain http and must not be followed. A 302 is a failure like any other
    // status that is not 200.
    server_.route("/moved", {302, "Location: http://localhost:1/x\r\n", {}});
    EXPECT_TRUE(fetchURLData(server_.url("/plain"), data));
    EXPECT_EQ(data, body);
    EXPECT_NE(server_.lastRequest().find("Accept-Encoding: compress, gzip\r\n"), std::string::npos);
    EXPECT_TRUE(fetchURLData(server_.url("/gz"), data));
    EXPECT_EQ(data, body);
    for (const char* path : {"/br", "/badgz", "/missing", "/moved"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(fetchURLData(server_.url(path), data));
        // The buffer still holds "abc" from the last good fetch when the loop begins, so this
        // shows that a failed fetch clears it and leaves no old data for a caller to use.
        EXPECT_TRUE(data.empty());
    }
    EXPECT_FALSE(fetchURLData("http://localhost:1/version.xml", data));
    EXPECT_FALSE(loadFileData(server_.url("/br"), false));
}

TEST_F(CarrierBundleUpdateTest, VersionPickAndMatchCollection) {
    auto handler = CarrierBundleUpdateHandler::create(plist::Value::dictionary({}), BundleUpdateCheckTrigger::kUser);
    // An entry without a URL ends in kMalformedXML once it is picked, so that result reveals that
    // a version was chosen without any download.
    const plist::Value noUrl = plist::Value::dictionary({});
    const plist::Value v = plist::Value::dictionary({{"6.1", noUrl}, {"7.0", noUrl}, {"8.2", noUrl}});
    // 7.0 is picked (and has no URL).
    EXPECT_EQ(handler->checkLatestVersion(v, "b", plist::Value::dictionary({})).result, BundleUpdateResult::kMalformedXML);
    // At 6.3 the result is kUnknown, so the 6.1 entry is not picked the way 7.0 was at 8.1,
    // although it is the lower number here too.
    kestros::device::setAnswerForTests("ProductVersion", plist::Value("6.3"));
    EXPECT_EQ(handler->checkLatestVersion(v, "b", plist::Value::dictionary({})).result, BundleUpdateResult::kUnknown);
    // With nothing installed, any offered bundle is newer; the same name and version is not. The
    // last pair shows that versions compare by number: as text "10.0" would sort before "9.0".
    EXPECT_TRUE(CarrierBundleUpdateHandler::isNewerBundle(std::nullopt, std::nullopt, "b", "1"));
    EXPECT_FALSE(CarrierBundleUpdateHandler::isNewerBundle(std::string("b"), std::string("2.0"), "b", "2.0"));
    EXPECT_TRUE(CarrierBundleUpdateHandler::isNewerBundle(std::string("b"), std::string("9.0"), "b", "10.0"));
    const plist::Value list = plist::Value::dictionary(
        {{"PortadevCarriersByMccMnc",
          plist::Value::dictionary({{"310410", plist::Value::dictionary(
                                                   {{"BundleName", "ATT"},
                                                    {"MVNOs", plist::Value::array({plist::Value::dictionary(
                                                                  {{"BundleName", "MVNO"}, {"GID1", "A1"}})})}})}})}});
    const plist::Value collection = CarrierBundleUpdateHandler::buildBundleMatchCollection(list);
    // A virtual operator gets a key made of the network code, the field and its value: "310410",
    // "_GID1-" and "A1". The plain code still leads to the network's own bundle.
    EXPECT_EQ(collection.getString("310410_GID1-A1"), "MVNO");
    EXPECT_EQ(collection.getString("310410"), "ATT");
}

// One request walks every branch of the criteria: a repeated name, a best match that finds
// nothing, a bootstrap entry matched under its "bs-" IMSI, and each per-bundle outcome.
TEST_F(CarrierBundleUpdateTest, EachCriteriaEntryEndsWithItsOwnOutcome) {
    using V = plist::Value;
    auto dict = [](std::initializer_list<std::pair<const char*, V>> kv) {
        plist::Dictionary d;
        for (const auto& [k, v] : kv) d.set(k, v);
        return d.freeze();
    };
    // This entry has a URL but no digest, so choosing it leads to a failed download, while
    // choosing noUrl leads to kMalformedXML. The two results show which entry the search took.
    const V withUrl = dict({{"BundleURL", V(server_.url("/nd.qcfg"))}, {"BuildVersion", V("2.0")}});
    const V noUrl = dict({{"BuildVersion", V("2.0")}});
    // The archive route exists, so the fetch itself can succeed and the failure has to come from
    // the missing digest.
    server_.route("/nd.qcfg", {200, "", {1, 2, 3}});
    plist::Dictionary t;
    t.set("310410", dict({{"ByProductType", dict({{"Tabrel", dict({{"8.0", withUrl}})}})}}));
    // The device has no voice: the "Tabrel" entry sends the search to the bundle's own versions.
    t.set("NoDigest", dict({{"ByProductType", dict({{"Handrel", dict({{"8.0", noUrl}})},
                                                    {"Tabrel", dict({{"FallbackToByProductVersion", V(true)}})}})},
                            {"8.0", withUrl}}));
    // The device's own entry wins over its family.
    t.set("ByDevice", dict({{"ByProductType", dict({{"Watch9,1", dict({{"8.0", noUrl}})}, {"Tabrel", dict({{"8.0", withUrl}})}})}}));
    // Neither the device's name nor "Tabrel" is listed here and there is no fallback, so the
    // search ends in kUnknown. NoVersions has nothing to search at all and counts as no update.
    t.set("NoFamily", dict({{"ByProductType", dict({{"Handrel", dict({{"8.0", withUrl}})}})}}));
    t.set("NoVersions", dict({}));
    const V unsignedTable = t.freeze();
    // The signature is set on the same builder after the digest is taken from its frozen, unsigned
    // state. The table is then frozen a second time for the list.
    auto [status, digest] = computeDictionaryDigest(unsignedTable);
    ASSERT_EQ(status, 0);
    t.set("signature", V::data(*kestros::security::signRsaSha1Digest(listSigner(), digest)));
    const V versions = dict({{"PortadevCarriersByCarrierID", dict({{"bs-310410", V("BootBundle")}})},
                             {"PortadevCarriersByMccMnc", dict({{"310410", dict({{"BundleName", V("310410")}})}})},
                             {"PortadevCarrierBundlesByProductVersion", t.freeze()}});

    auto named = [&](const char* name, int type) {
        return dict({{"kBundleNameToCheckForUpdate", V(name)}, {"kUpdateBundleType", V(int64_t(type))}});
    };
    // The device already has this bundle at 2.0, the version the list offers, so the outcome is no
    // update even though the entry has a URL.
    const V current = dict({{"kBundleNameToCheckForUpdate", V("310410")}, {"kUpdateBundleType", V(int64_t(1))},
                            {"BundleIDOnTheDevice", V("310410")}, {"BundleVersionOnTheDevice", V("2.0")}});
    // This IMSI matches no network in the list and the entry names no bundle, so it leaves no
    // result.
    const V unmatched = dict({{"kUpdateBundleType", V(int64_t(1))}, {kMatchIMSI, V("999990000000001")}});
    const V bootstrap = dict({{"kUpdateBundleType", V(int64_t(4))}, {kMatchIMSI, V("310410123456789")}});
    // Eight entries go in and six results come out, in the order of the request. The second 310410
    // is dropped as a repeat, although its type differs, and the unmatched IMSI adds nothing.
    const V request = dict({{"SupportsVoiceCall", V(false)},
                            {"DeviceName", V("Watch9,1")},
                            {"kBundleUpdateCheckCriteria",
                             V::array({current, named("310410", 2), unmatched, bootstrap, named("NoDigest", 3),
                                       named("ByDevice", 1), named("NoFamily", 1), named("NoVersions", 1)})}});
    auto handler = CarrierBundleUpdateHandler::create(request, BundleUpdateCheckTrigger::kUser);
    // The list is passed in directly, so no versions file is fetched; the archive for NoDigest
    // still comes from the server.
    const BundleUpdateResults results = handler->checkCriteria(versions);
    // The bootstrap result is reported under its criteria dictionary, with the IMSI already
    // carrying the "bs-" prefix, and not under the matched bundle's name. BootBundle has no entry
    // in the table, hence no update.
    plist::Dictionary adjusted(bootstrap);
    adjusted.set(kMatchIMSI, V("bs-310410123456789"));
    const BundleUpdateResults expected = {{V("310410"), BundleUpdateResult::kNoUpdate},
                                          {adjusted.freeze(), BundleUpdateResult::kNoUpdate},
                                          {V("NoDigest"), BundleUpdateResult::kDownloadFailed},
                                          {V("ByDevice"), BundleUpdateResult::kMalformedXML},
                                          {V("NoFamily"), BundleUpdateResult::kUnknown},
                                          {V("NoVersions"), BundleUpdateResult::kNoUpdate}};
    // Comparing the text forms first makes a failure print both lists in full. The size is then
    // asserted before the loop indexes into both.
    EXPECT_EQ(toString(results), toString(expected));
    ASSERT_EQ(results.size(), expected.size());
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].first, expected[i].first) << i;
        EXPECT_EQ(results[i].second, expected[i].second) << i;
    }
    // Without criteria there is nothing to report.
    EXPECT_TRUE(CarrierBundleUpdateHandler::create(V::dictionary({}), BundleUpdateCheckTrigger::kUser)
                    ->checkCriteria(versions)
                    .empty());
}

TEST_F(CarrierBundleUpdateTest, DigestProperties) {
    auto d = [](const plist::Value& v) { return computeDictionaryDigest(v); };
    // The order in which keys were added must not matter, since a list is written and parsed again
    // between signing and checking.
    EXPECT_EQ(d(plist::Value::dictionary({{"a", 1}, {"b", "x"}})).second, d(plist::Value::dictionary({{"b", "x"}, {"a", 1}})).second);
    // A "signature" key is left out at inner levels too, not just at the top.
    EXPECT_EQ(d(plist::Value::dictionary({{"n", plist::Value::dictionary({{"k", 1}, {"signature", plist::Value::data({1})}})}})).second,
              d(plist::Value::dictionary({{"n", plist::Value::dictionary({{"k", 1}})}})).second);
    // Strings in an array may be reordered without changing the digest, but the booleans below may
    // not: their order is part of it.
    EXPECT_EQ(d(plist::Value::dictionary({{"k", plist::Value::array({"b", "a"})}})).second,
              d(plist::Value::dictionary({{"k", plist::Value::array({"a", "b"})}})).second);
    EXPECT_NE(d(plist::Value::dictionary({{"k", plist::Value::array({true, false})}})).second,
              d(plist::Value::dictionary({{"k", plist::Value::array({false, true})}})).second);
    // The stored width of an integer counts: 1 as eight bits and 1 as thirty-two bits give
    // different digests. Code that rebuilds a table must keep the widths to get the same value.
    EXPECT_NE(d(plist::Value::dictionary({{"k", plist::Value(int8_t(1))}})).second,
              d(plist::Value::dictionary({{"k", plist::Value(int32_t(1))}})).second);
    const auto empty = kestros::security::digest(kestros::security::DigestAlgorithm::Sha1, std::string_view(""));
    EXPECT_TRUE(std::equal(empty.begin(), empty.end(), d(plist::Value::dictionary({})).second.begin()));
    // Real numbers have no place in the digest; one of them makes the whole computation fail with
    // status -1.
    EXPECT_EQ(d(plist::Value::dictionary({{"r", 1.5}})).first, -1);
}

}  // namespace
