#include "kestros/account/Srp.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include "kestros/account/AuthSupport.h"

namespace kestros::account::srp {
namespace {

constexpr uint32_t kRounds = 1000;

Bytes bytesOfWord(unsigned long w) {
    BIGNUM* n = BN_new();
    BN_set_word(n, w);
    Bytes out(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    BN_free(n);
    if (out.empty()) out.push_back(0);
    return out;
}

// k N for a small k, big-endian: a value that is 0 mod N.
Bytes multipleOfModulus(unsigned k) {
    BIGNUM* n = BN_bin2bn(groupModulus().data(), static_cast<int>(groupModulus().size()), nullptr);
    BN_mul_word(n, k);
    Bytes out(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    BN_free(n);
    return out;
}

struct Exchange {
    Client client;
    Server server;
};

Exchange start(const std::string& user, const std::string& password) {
    auto verifier = makeVerifier(user, password, kRounds);
    EXPECT_TRUE(verifier.ok());
    auto client = Client::create(user);
    auto server = Server::create(user, *verifier);
    EXPECT_TRUE(client.ok());
    EXPECT_TRUE(server.ok());
    return Exchange{std::move(*client), std::move(*server)};
}

TEST(SrpTest, GroupIsTheSafePrimeOfTwoThousandFortyEightBits) {
    BIGNUM* n = BN_bin2bn(groupModulus().data(), static_cast<int>(groupModulus().size()), nullptr);
    BN_CTX* ctx = BN_CTX_new();
    EXPECT_EQ(BN_num_bits(n), 2048);
    EXPECT_EQ(BN_check_prime(n, ctx, nullptr), 1);
    BIGNUM* q = BN_dup(n);
    BN_sub_word(q, 1);
    BN_rshift1(q, q);
    EXPECT_EQ(BN_check_prime(q, ctx, nullptr), 1);
    BN_free(q);
    BN_free(n);
    BN_CTX_free(ctx);
}

TEST(SrpTest, RightPasswordGivesBothSidesTheSameKeyAndProofs) {
    auto ex = start("ottoline@wrenfield.example", "hazel-7-lantern");
    const auto& v = ex.server.verifier();
    ASSERT_TRUE(ex.client.computeProof("hazel-7-lantern", v.salt, v.iterations, ex.server.publicValue()).ok());
    auto m2 = ex.server.verifyClientProof(ex.client.publicValue(), ex.client.clientProof());
    ASSERT_TRUE(m2.ok());
    EXPECT_EQ(ex.client.sessionKey().size(), kSessionKeyBytes);
    EXPECT_EQ(ex.client.sessionKey(), ex.server.sessionKey());
    EXPECT_TRUE(ex.client.verifyServerProof(*m2));
    Bytes forged = *m2;
    forged[0] ^= 1;
    EXPECT_FALSE(ex.client.verifyServerProof(forged));
    EXPECT_FALSE(ex.client.verifyServerProof({}));
}

TEST(SrpTest, WrongPasswordOrWrongNameFailsTheProof) {
    struct Case {
        const char* user;
        const char* password;
    } cases[] = {{"ottoline@wrenfield.example", "hazel-7-lanterm"}, {"Ottoline@wrenfield.example", "hazel-7-lantern"}};
    for (const auto& c : cases) {
        auto verifier = makeVerifier("ottoline@wrenfield.example", "hazel-7-lantern", kRounds);
        auto client = Client::create(c.user);
        auto server = Server::create("ottoline@wrenfield.example", *verifier);
        ASSERT_TRUE(client.ok() && server.ok());
        ASSERT_TRUE(client->computeProof(c.password, verifier->salt, verifier->iterations, server->publicValue()).ok());
        auto m2 = server->verifyClientProof(client->publicValue(), client->clientProof());
        ASSERT_FALSE(m2.ok()) << c.user << " " << c.password;
        EXPECT_EQ(m2.error().code(), kAuthSupportErrorRefused);
        EXPECT_TRUE(server->sessionKey().empty());
    }
}

TEST(SrpTest, ServerRefusesClientValuesThatAreZeroModN) {
    for (const Bytes& A : {bytesOfWord(0), groupModulus(), multipleOfModulus(2), Bytes{}}) {
        auto ex = start("ottoline@wrenfield.example", "hazel-7-lantern");
        auto m2 = ex.server.verifyClientProof(A, Bytes(32, 0));
        ASSERT_FALSE(m2.ok()) << A.size();
        EXPECT_EQ(m2.error().code(), kAuthSupportErrorProtocol);
    }
}

TEST(SrpTest, ClientRefusesServerValuesThatAreZeroModN) {
    auto verifier = makeVerifier("ottoline@wrenfield.example", "hazel-7-lantern", kRounds);
    for (const Bytes& B : {bytesOfWord(0), groupModulus(), multipleOfModulus(3), Bytes{}}) {
        auto client = Client::create("ottoline@wrenfield.example");
        auto st = client->computeProof("hazel-7-lantern", verifier->salt, kRounds, B);
        ASSERT_FALSE(st.ok()) << B.size();
        EXPECT_EQ(st.error().code(), kAuthSupportErrorProtocol);
        EXPECT_TRUE(client->clientProof().empty());
    }
}

TEST(SrpTest, ClientRefusesRoundsOutOfBoundsAndAnEmptySalt) {
    auto ex = start("ottoline@wrenfield.example", "hazel-7-lantern");
    const auto& v = ex.server.verifier();
    EXPECT_FALSE(ex.client.computeProof("hazel-7-lantern", v.salt, kMinIterations - 1, ex.server.publicValue()).ok());
    EXPECT_FALSE(ex.client.computeProof("hazel-7-lantern", v.salt, kMaxIterations + 1, ex.server.publicValue()).ok());
    EXPECT_FALSE(ex.client.computeProof("hazel-7-lantern", {}, kRounds, ex.server.publicValue()).ok());
}

TEST(SrpTest, EachExchangeUsesFreshSaltsAndEphemerals) {
    auto a = makeVerifier("ottoline@wrenfield.example", "hazel-7-lantern", kRounds);
    auto b = makeVerifier("ottoline@wrenfield.example", "hazel-7-lantern", kRounds);
    EXPECT_EQ(a->salt.size(), kSaltBytes);
    EXPECT_NE(a->salt, b->salt);
    EXPECT_NE(a->verifier, b->verifier);
    auto c1 = Client::create("ottoline@wrenfield.example");
    auto c2 = Client::create("ottoline@wrenfield.example");
    EXPECT_NE(c1->publicValue(), c2->publicValue());
    auto again = makeVerifierWithSalt("ottoline@wrenfield.example", "hazel-7-lantern", a->salt, kRounds);
    EXPECT_EQ(again->verifier, a->verifier);
}

TEST(SrpTest, ConstantTimeEqualsComparesContentAndLength) {
    EXPECT_TRUE(constantTimeEquals({1, 2, 3}, {1, 2, 3}));
    EXPECT_FALSE(constantTimeEquals({1, 2, 3}, {1, 2, 4}));
    EXPECT_FALSE(constantTimeEquals({1, 2, 3}, {1, 2}));
    EXPECT_TRUE(constantTimeEquals({}, {}));
}

}  // namespace
}  // namespace kestros::account::srp
