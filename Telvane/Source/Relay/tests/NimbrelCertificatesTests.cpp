// Relay device certificates: the request's subject, extensions and PEM layout, certificates
// picked out of PEM text, the identity's key check, and that a failed identity replacement keeps
// the previous identity and a failed chain removes what it added.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/Relay/NimbrelCertificates.h"
#include "Telvane/Source/Relay/tests/RelayTestSupport.h"
#include "kestros/security/Encoding.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace sec = kestros::security;
using relay_testing::CapturingWriter;

// A self-signed certificate of the key, as PEM.
std::string selfSigned(const sec::Key& key, const std::string& cn) {
    auto* pkey = static_cast<EVP_PKEY*>(key.nativeHandle());
    X509* x = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, pkey);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_sign(x, pkey, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, size_t(n));
    BIO_free(bio);
    X509_free(x);
    return pem;
}

class CertificatesTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance()->addWriter(log_);
        makeStaticLogger("ent.crypto").setLevel(fku::level::kTrace);
    }
    void TearDown() override {
        nimbrel::setKeychainAddRefusalForTests(nullptr);
        DeviceTest::TearDown();
    }
    bool logged(const std::string& text) {
        drain();
        return log_->contains(text);
    }
    static sec::Key key() { return *sec::Key::generateRsa(2048); }
    static sec::Certificate cert(const sec::Key& k, const std::string& cn) {
        return nimbrel::addCertificateFromPEM(selfSigned(k, cn))->front();
    }
    std::shared_ptr<CapturingWriter> log_ = std::make_shared<CapturingWriter>();
};

struct ReqFree {
    void operator()(X509_REQ* r) const { X509_REQ_free(r); }
};

std::unique_ptr<X509_REQ, ReqFree> parseRequest(const std::vector<uint8_t>& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    X509_REQ* req = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return std::unique_ptr<X509_REQ, ReqFree>(req);
}

TEST_F(CertificatesTest, RequestSubjectExtensionsAndSignature) {
    auto pair = nimbrel::generateKeyPair();
    ASSERT_TRUE(pair.privateKey && pair.publicKey);
    EXPECT_EQ(pair.privateKey->bits(), 2048);
    EXPECT_FALSE(pair.publicKey->hasPrivateKey());

    auto pem = nimbrel::createCSR(pair, {.commonName = "watch-7.relay.example"});
    ASSERT_TRUE(pem);
    const std::string text(pem->begin(), pem->end());
    EXPECT_EQ(text.rfind("-----BEGIN CERTIFICATE REQUEST-----\n", 0), 0u);
    auto req = parseRequest(*pem);
    ASSERT_TRUE(req);
    EXPECT_EQ(X509_REQ_verify(req.get(), X509_REQ_get0_pubkey(req.get())), 1);
    X509_NAME* name = X509_REQ_get_subject_name(req.get());
    ASSERT_EQ(X509_NAME_entry_count(name), 1);
    EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, 0))), V_ASN1_UTF8STRING);
    STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req.get());
    auto* san = static_cast<GENERAL_NAMES*>(X509V3_get_d2i(exts, NID_subject_alt_name, nullptr, nullptr));
    ASSERT_TRUE(san);
    ASSERT_EQ(sk_GENERAL_NAME_num(san), 1);
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(san, 0);
    ASSERT_EQ(g->type, GEN_DNS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.dNSName))), "watch-7.relay.example");
    auto* usage = static_cast<ASN1_BIT_STRING*>(X509V3_get_d2i(exts, NID_key_usage, nullptr, nullptr));
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->data[0] & 0xE0, 0xE0);  // digital signature, non-repudiation, key encipherment
    ASN1_BIT_STRING_free(usage);
    GENERAL_NAMES_free(san);
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    EXPECT_TRUE(logged("CSR was successfully created"));

    // Every field, in the request's order.
    auto full = parseRequest(*nimbrel::createCSR(pair, {"cn", "org", "unit", "city", "state", "US", "a@b.example"}));
    ASSERT_TRUE(full);
    X509_NAME* n = X509_REQ_get_subject_name(full.get());
    const int expected[] = {NID_commonName, NID_countryName, NID_stateOrProvinceName, NID_localityName,
                            NID_organizationName, NID_organizationalUnitName, NID_pkcs9_emailAddress};
    ASSERT_EQ(X509_NAME_entry_count(n), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(n, i))), expected[i]) << i;

    EXPECT_FALSE(nimbrel::createCSR(pair, {.organization = "org"}));
    EXPECT_TRUE(logged("CSR cannot be created without CN"));
}

TEST_F(CertificatesTest, PemLinesOfSixtyFour) {
    const std::string pem = nimbrel::pemFromDer(std::vector<uint8_t>(130, 0xAB), "CERTIFICATE REQUEST");
    std::vector<size_t> lengths;
    size_t start = 0;
    for (size_t nl; (nl = pem.find('\n', start)) != std::string::npos; start = nl + 1) lengths.push_back(nl - start);
    EXPECT_EQ(start, pem.size());  // ends with a line break
    ASSERT_EQ(lengths.size(), 5u);
    EXPECT_EQ(lengths[1], 64u);
    EXPECT_EQ(lengths[2], 64u);
    EXPECT_EQ(lengths[3], 48u);
    EXPECT_EQ(pem.substr(pem.size() - 34), "-----END CERTIFICATE REQUEST-----\n");
}

TEST_F(CertificatesTest, CertificatesAmongJunkAndBrokenBlocks) {
    const auto k = key();
    const std::string a = selfSigned(k, "a"), b = selfSigned(k, "b");
    const std::string broken = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    auto list = nimbrel::addCertificateFromPEM("junk\n" + a + "between\n" + broken + b + "after");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].commonName(), "a");
    EXPECT_EQ((*list)[1].commonName(), "b");
    EXPECT_TRUE(logged("SecCertificateCreateWithData, Invalid certificate data provided"));
    EXPECT_TRUE(logged("start position not found"));

    // A block without its end marker ends the parse after the blocks before it.
    auto cut = nimbrel::addCertificateFromPEM(a + b.substr(0, b.size() - 30));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), 1u);
    EXPECT_TRUE(logged("end position not found"));
    EXPECT_FALSE(nimbrel::addCertificateFromPEM(""));
    EXPECT_FALSE(nimbrel::addCertificateFromPEM("no certificates here"));
}

TEST_F(CertificatesTest, IdentityNeedsMatchingKeyAndSurvivesAFailedReplacement) {
    const auto k1 = key(), k2 = key();
    const auto c1 = cert(k1, "first"), c2 = cert(k2, "second");
    ASSERT_TRUE(nimbrel::saveIdentity("relay", c1, k1));
    auto stored = nimbrel::copyIdentityItems("relay");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->first, c1.der);

    // Another key's certificate: nothing written, the identity stays.
    EXPECT_FALSE(nimbrel::saveIdentity("relay", c2, k1));
    EXPECT_TRUE(logged("checkCertificateKeyMatch, mismatch"));
    EXPECT_EQ(nimbrel::copyIdentityItems("relay")->first, c1.der);

    // The new certificate cannot be added: the previous identity is put back whole.
    nimbrel::setKeychainAddRefusalForTests([](const kestros::plist::Value& item) {
        return item.getString("svce") == std::string(nimbrel::kIdentityCertificateService);
    });
    EXPECT_FALSE(nimbrel::saveIdentity("relay", c2, k2));
    stored = nimbrel::copyIdentityItems("relay");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->first, c1.der);
    EXPECT_EQ(stored->second, *k1.privateKeyPem());

    nimbrel::setKeychainAddRefusalForTests(nullptr);
    EXPECT_TRUE(nimbrel::saveIdentity("relay", c2, k2));
    EXPECT_EQ(nimbrel::copyIdentityItems("relay")->first, c2.der);
    // The key stays out of every log line.
    const std::string keyPem = *k2.privateKeyPem();
    EXPECT_FALSE(logged(keyPem.substr(40, 40)));
}

TEST_F(CertificatesTest, ChainStoresInOrderAndFailedChainRemovesWhatItAdded) {
    const auto k = key();
    auto chain = std::make_shared<std::vector<sec::Certificate>>();
    for (const char* cn : {"root", "intermediate", "leaf"}) chain->push_back(cert(k, cn));
    std::vector<std::string> summaries{"stale"};
    EXPECT_TRUE(nimbrel::saveCertificate(nullptr, summaries));
    EXPECT_TRUE(summaries.empty());

    // "root" was already installed before the failing call.
    ASSERT_TRUE(nimbrel::saveCertificate(std::make_shared<std::vector<sec::Certificate>>(1, (*chain)[0]), summaries));
    const auto leafDer = (*chain)[2].der;
    nimbrel::setKeychainAddRefusalForTests([leafDer](const kestros::plist::Value& item) {
        return item.getData("v_Data") == leafDer;
    });
    EXPECT_FALSE(nimbrel::saveCertificate(chain, summaries));
    EXPECT_TRUE(logged("Certificate chain installation interrupted on 2(th) element - rollback"));
    EXPECT_TRUE(nimbrel::hasChainCertificate((*chain)[0]));
    EXPECT_FALSE(nimbrel::hasChainCertificate((*chain)[1]));
    EXPECT_FALSE(nimbrel::hasChainCertificate((*chain)[2]));

    nimbrel::setKeychainAddRefusalForTests(nullptr);
    ASSERT_TRUE(nimbrel::saveCertificate(chain, summaries));
    EXPECT_EQ(summaries, (std::vector<std::string>{"CN=root", "CN=intermediate", "CN=leaf"}));
    for (auto& c : *chain) EXPECT_TRUE(nimbrel::hasChainCertificate(c));
}

}  // namespace
