/*
 * Checks certificate requests, PEM parsing and the saving, copying and deleting of identities in
 * the keychain. The fixture runs the openssl tool through std::system, both to make short-lived
 * certificates below the test's root and to cross-check a request the library built. Where the
 * tool is missing, the parts that need it are skipped, so a skipped test says nothing about them.
 * The identity test simulates a boot near its end, and the steps after that call see a locked key
 * bag, so their order matters.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kestros/keychain/Identity.h"
#include "kestros/keychain/KeyBag.h"
#include "kestros/security/Certificate.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::keychain {
namespace {

class IdentityTest : public kestros::testing::DeviceTest {
protected:
    // A shell that cannot find the command exits with a non-zero status, so a missing tool gives
    // false rather than an error.
    bool haveOpenssl() { return std::system("openssl version > /dev/null 2>&1") == 0; }
    std::string run(const std::string& cmd) { return std::system(cmd.c_str()) == 0 ? "ok" : "failed"; }
    // A file that cannot be opened reads as an empty string.
    std::string read(const std::filesystem::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A self-signed certificate, as a carrier's CA would hand out.
    std::string makeCertificate(const std::string& subject) {
        auto dir = root() / "ca";
        std::filesystem::create_directories(dir);
        // The subject and both paths reach the shell inside single quotes, so none of them may
        // contain one. -nodes leaves the key unencrypted; otherwise openssl would stop to ask for
        // a passphrase. Each call overwrites the k.pem and c.pem of the one before.
        std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '" + subject + "' -keyout '" +
                          (dir / "k.pem").string() + "' -out '" + (dir / "c.pem").string() + "' > /dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return {};
        return read(dir / "c.pem");
    }
};

TEST_F(IdentityTest, DeviceRequestNeedsACommonNameAndVerifies) {
    auto key = *security::Key::generateRsa(2048);
    auto refused = security::deviceCertificateRequestPem({{"O", "Carrier"}}, key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(security::statusOf(refused.error()), security::errSecParam);
    EXPECT_FALSE(security::deviceCertificateRequestPem({{"CN", ""}}, key));
    auto csr = security::deviceCertificateRequestPem(
        {{"CN", "310150123456789"}, {"O", "Carrier"}, {"OU", "Devices"}, {"L", "Town"}, {"ST", "CA"}, {"C", "US"},
         {"emailAddress", "dev@example.com"}},
        key);
    ASSERT_TRUE(csr) << csr.error().description();
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(csr->rfind("-----BEGIN CERTIFICATE REQUEST-----", 0), 0u);
    // The skip comes after the library's own checks, which therefore run without the tool too.
    if (!haveOpenssl()) GTEST_SKIP() << "no openssl tool to cross-check with";
    auto file = root() / "req.pem";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it.
    std::ofstream(file) << *csr;
    EXPECT_EQ(run("openssl req -verify -noout -in '" + file.string() + "' > /dev/null 2>&1"), "ok");
}

TEST_F(IdentityTest, CertificatesParseWithTheirSubjectAndBrokenTextIsRefused) {
    if (!haveOpenssl()) GTEST_SKIP() << "no openssl tool to make a certificate";
    auto pem = makeCertificate("/CN=Carrier ePDG CA/O=Example Carrier/C=US");
    ASSERT_FALSE(pem.empty());
    // The same certificate twice gives two entries: text before the first block is skipped and
    // repeats are kept.
    auto certs = security::parseCertificatesPem("junk before\n" + pem + pem);
    ASSERT_TRUE(certs);
    ASSERT_EQ(certs->size(), 2u);
    EXPECT_EQ((*certs)[0].commonName(), "Carrier ePDG CA");
    EXPECT_EQ((*certs)[0].summary, "CN=Carrier ePDG CA, O=Example Carrier, C=US");
    struct Case {
        const char* name;
        std::string text;
    };
    // No block at all, a block without its end marker, and a block with both markers around a body
    // that is no certificate.
    Case cases[] = {{"nothing", "hello"},
                    {"unterminated", "-----BEGIN CERTIFICATE-----\nAAAA"},
                    {"garbage inside", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}};
    for (auto& c : cases) EXPECT_FALSE(security::parseCertificatesPem(c.text)) << c.name;
}

TEST_F(IdentityTest, IdentityRoundTripsAndWaitsForTheFirstUnlock) {
    if (!haveOpenssl()) GTEST_SKIP() << "no openssl tool to make a certificate";
    auto pem = makeCertificate("/CN=watch");
    auto key = *security::Key::generateRsa(2048);
    EXPECT_EQ(saveIdentity("DrumvelLocalIdentity", "no certificate", key), errSecParam);
    // The public half alone is refused: an identity needs the private key.
    EXPECT_EQ(saveIdentity("DrumvelLocalIdentity", pem, key.publicKey()), errSecParam);
    ASSERT_EQ(saveIdentity("DrumvelLocalIdentity", pem, key), errSecSuccess);
    ASSERT_EQ(saveIdentity("DrumvelLocalIdentity", pem, key), errSecSuccess) << "replaces";
    std::optional<Identity> back;
    ASSERT_EQ(copyIdentity("DrumvelLocalIdentity", &back), errSecSuccess);
    EXPECT_EQ(back->certificatePem, pem);
    EXPECT_EQ(back->key.publicKeyPem(), key.publicKeyPem());
    EXPECT_EQ(saveCertificates("CarrierCA", pem + pem), errSecSuccess);
    EXPECT_EQ(copyIdentity("other", &back), errSecItemNotFound);
    keybag::simulateBoot();  // locked, not yet unlocked since boot
    // The item still exists, so the status differs from the errSecItemNotFound given for "other".
    EXPECT_EQ(copyIdentity("DrumvelLocalIdentity", &back), errSecInteractionNotAllowed);
    EXPECT_EQ(deleteIdentity("DrumvelLocalIdentity"), errSecSuccess);
}

}  // namespace
}  // namespace kestros::keychain
