/*
 * Carries out both ends of an SRP-6a password exchange over a 2048-bit group with SHA-256. Client
 * and Server each draw a secret exponent on creation and publish a value made from it. The
 * client's computeProof turns the password and the server's salt, rounds and public value into a
 * session key and a proof; the server's verifyClientProof derives the same key from its stored
 * verifier and answers with a proof of its own, which verifyServerProof checks last. Both ends
 * must hash the same bytes in the same order, so public values are padded to one fixed length
 * before hashing.
 */
#include "kestros/account/Srp.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "kestros/account/AuthSupport.h"
#include "kestros/security/Random.h"

namespace kestros::account::srp {

namespace {

// The 2048-bit group of RFC 5054 (a safe prime; the generator is 2).
constexpr const char* kModulusHex =
    "AC6BDB41324A9A9BF166DE5E1389582FAF72B6651987EE07FC3192943DB56050A37329CBB4A099ED8193E0757767A13D"
    "D52312AB4B03310DCD7F48A9DA04FD50E8083969EDB767B0CF6095179A163AB3661A05FBD5FAAAE82918A9962F0B93B8"
    "55F97993EC975EEAA80D740ADBF4FF747359D041D5C33EA71D281E446B14773BCA97B43A23FB801676BD207A436C6481"
    "F1D2B9078717461A5B9D32E688F87748544523B524B0D57D5EA77A2775D2ECFA032CFBDBF52FB3786160279004E57AE6"
    "AF874E7303CE53299CCC041C7BC308D82A5698F3A8D0C38271AE35F8E9DBFBB694B5C803D89F7AE435DE236D525F5475"
    "9B65E372FCD68EF20FA7111F9E4AFF73";
constexpr unsigned kGenerator = 2;
// 2048 bits / 8. Public values, verifiers and the session value are written at this width, and a
// longer value from the other side is refused.
constexpr size_t kModulusBytes = 256;
// Secret exponents have 256 bits, far shorter than the modulus.
constexpr size_t kEphemeralBytes = 32;

// For failures on this side, such as memory or the library; refused() below is for values that
// break the exchange's rules.
Error cryptoError(const std::string& what) { return Error(kAuthSupportErrorDomain, kAuthSupportErrorCrypto, what); }
Error refused(const std::string& what) { return Error(kAuthSupportErrorDomain, kAuthSupportErrorProtocol, what); }

// Clears the number's memory before releasing it, as many of these hold secret exponents or values
// derived from the password.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;

Bn newBn() { return Bn(BN_new()); }

// Reads the bytes as big-endian. The result is null if memory runs out, so callers test it before
// use.
Bn fromBytes(const Bytes& bytes) { return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr)); }

// Big-endian, left-padded to the modulus length.
Bytes padded(const BIGNUM* n) {
    Bytes out(kModulusBytes);
    // Fails if the number needs more than 256 bytes, and the result is then empty. Callers pass N
    // itself or values below it, which fit. The generator 2 becomes 255 zero bytes and then 0x02.
    if (BN_bn2binpad(n, out.data(), static_cast<int>(out.size())) < 0) out.clear();
    return out;
}

// The shortest big-endian form, with no leading zeros: 2 becomes the single byte 0x02, where
// padded() gives 256 bytes.
Bytes toBytes(const BIGNUM* n) {
    Bytes out(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    return out;
}

// SHA-256 over the parts in the order they are added. Nothing marks where one part ends, so "ab"
// then "c" hashes like "a" then "bc"; callers add their own separator where it matters. The first
// failure sticks in ok_ and turns later calls into no-ops, so a chain needs no checks in between.
// It owns a raw context and therefore cannot be copied.
class Hash {
public:
    Hash() : ctx_(EVP_MD_CTX_new()) { ok_ = ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1; }
    ~Hash() { EVP_MD_CTX_free(ctx_); }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;
    Hash& add(const Bytes& b) {
        ok_ = ok_ && EVP_DigestUpdate(ctx_, b.data(), b.size()) == 1;
        return *this;
    }
    Hash& add(std::string_view s) {
        ok_ = ok_ && EVP_DigestUpdate(ctx_, s.data(), s.size()) == 1;
        return *this;
    }
    // 32 bytes; all zero if the digest layer failed (no proof made from it can match).
    Bytes finish() {
        Bytes out(32, 0);
        unsigned len = 0;
        if (!ok_ || EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != out.size()) std::fill(out.begin(), out.end(), 0);
        return out;
    }

private:
    EVP_MD_CTX* ctx_;
    bool ok_ = false;
};

// Values that depend on the group alone, worked out once and then only read.
struct Group {
    Bn N;
    Bn g;
    Bn k;
    Bytes nBytes;
    Bytes hashNxorG;  // H(N) xor H(g)
};

// The first call builds the group and the language makes other threads wait for it. It is never
// deleted, so it stays usable on threads that still run while the process exits.
const Group& group() {
    static const Group* made = [] {
        auto* gr = new Group;
        BIGNUM* n = nullptr;
        // With n null, BN_hex2bn allocates the number itself; gr->N then takes ownership.
        BN_hex2bn(&n, kModulusHex);
        gr->N.reset(n);
        gr->g = newBn();
        BN_set_word(gr->g.get(), kGenerator);
        gr->nBytes = padded(gr->N.get());
        // The generator is hashed in two forms: k = H(N | g padded to 256 bytes), while the H(g)
        // used in the proof covers the single byte 0x02. Swapping the forms would make proofs fail
        // against a peer that keeps to them.
        const Bytes gPad = padded(gr->g.get());
        gr->k = fromBytes(Hash().add(gr->nBytes).add(gPad).finish());
        Bytes hn = Hash().add(gr->nBytes).finish();
        const Bytes hg = Hash().add(toBytes(gr->g.get())).finish();
        for (size_t i = 0; i < hn.size(); ++i) hn[i] ^= hg[i];
        gr->hashNxorG = hn;
        return gr;
    }();
    return *made;
}

// PBKDF2 with HMAC-SHA256, giving 32 bytes. The rounds make each password guess cost that much
// more.
Result<Bytes> stretch(std::string_view password, const Bytes& salt, uint32_t iterations) {
    Bytes out(32);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                          static_cast<int>(iterations), EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1)
        return cryptoError("password stretching failed");
    return out;
}

// x = H(s | H(I | ":" | PBKDF2(P, s, rounds)))
Result<Bn> privateKey(std::string_view username, std::string_view password, const Bytes& salt, uint32_t iterations) {
    auto stretched = stretch(password, salt, iterations);
    if (!stretched) return stretched.error();
    Bytes inner = Hash().add(username).add(std::string_view(":")).add(*stretched).finish();
    // The stretched password, the inner hash and x can each stand in for the password, so the
    // buffers are wiped as soon as the next value exists. The number built from x is cleared by
    // its deleter.
    OPENSSL_cleanse(stretched->data(), stretched->size());
    Bytes x = Hash().add(salt).add(inner).finish();
    Bn out = fromBytes(x);
    OPENSSL_cleanse(x.data(), x.size());
    OPENSSL_cleanse(inner.data(), inner.size());
    if (!out) return cryptoError("no memory");
    // Asks OpenSSL to use its constant-time code wherever this number is the exponent.
    BN_set_flags(out.get(), BN_FLG_CONSTTIME);
    return out;
}

Result<Bn> randomEphemeral() {
    Bytes r(kEphemeralBytes);
    auto st = security::fillRandom(r);
    if (!st) return st.error();
    Bn out = fromBytes(r);
    OPENSSL_cleanse(r.data(), r.size());
    // An exponent of 0 would publish g^0 = 1 on the client's side, a value that gives the secret
    // away.
    if (!out || BN_is_zero(out.get())) return cryptoError("no ephemeral");
    BN_set_flags(out.get(), BN_FLG_CONSTTIME);
    return out;
}

// A failed division also counts as zero, so the callers refuse the value instead of going on. They
// have already turned away anything of N or above, which leaves 0 itself to catch here.
bool isZeroModN(const BIGNUM* value, BN_CTX* ctx) {
    Bn r = newBn();
    if (!r || BN_mod(r.get(), value, group().N.get(), ctx) != 1) return true;
    return BN_is_zero(r.get());
}

// M1 = H(H(N) xor H(g) | H(I) | s | A | B | K). A and B must be the padded forms on both sides, or
// a public value with a leading zero byte would give two different proofs.
Bytes proofM1(const std::string& username, const Bytes& salt, const Bytes& A, const Bytes& B, const Bytes& K) {
    return Hash().add(group().hashNxorG).add(Hash().add(username).finish()).add(salt).add(A).add(B).add(K).finish();
}

// Covers M1 as well as the key, so the server's answer belongs to this one exchange and differs in
// form from the client's proof.
Bytes proofM2(const Bytes& A, const Bytes& M1, const Bytes& K) { return Hash().add(A).add(M1).add(K).finish(); }

// Clearing a vector leaves its old bytes in memory, so they are overwritten first.
void wipe(Bytes& b) {
    if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
    b.clear();
}

}  // namespace

const Bytes& groupModulus() { return group().nBytes; }

// The time taken does not depend on where the contents differ. Lengths are compared openly, and
// two empty values count as equal.
bool constantTimeEquals(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The verifier is v = g^x mod N, padded. Salt and rounds are kept beside it because the client
// needs the same two to arrive at the same x.
Result<Verifier> makeVerifierWithSalt(std::string_view username, std::string_view password, const Bytes& salt,
                                      uint32_t iterations) {
    if (salt.empty() || iterations == 0) return refused("no salt or no rounds");
    auto x = privateKey(username, password, salt, iterations);
    if (!x) return x.error();
    Ctx ctx(BN_CTX_new());
    Bn v = newBn();
    if (!ctx || !v || BN_mod_exp_mont_consttime(v.get(), group().g.get(), x->get(), group().N.get(), ctx.get(), nullptr) != 1)
        return cryptoError("verifier");
    return Verifier{salt, iterations, padded(v.get())};
}

// A fresh salt each time, so the same name and password give a different verifier on each call.
Result<Verifier> makeVerifier(std::string_view username, std::string_view password, uint32_t iterations) {
    auto salt = security::randomBytes(kSaltBytes);
    if (!salt) return salt.error();
    return makeVerifierWithSalt(username, password, *salt, iterations);
}

// --- client ---

struct Client::Impl {
    std::string username;
    Bn a;
    Bytes A;
    Bytes M1;
    Bytes K;
    // The secret exponent a needs no line here, as its deleter clears it.
    ~Impl() {
        wipe(K);
        wipe(M1);
    }
};

Client::Client() : impl_(std::make_unique<Impl>()) {}
Client::~Client() = default;
// A moved-from client has no impl_, so it can only be assigned to or destroyed.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

// Publishes A = g^a mod N. The name is kept because both x and the proof hash it, so it must match
// the server's byte for byte.
Result<Client> Client::create(std::string username) {
    Client c;
    c.impl_->username = std::move(username);
    auto a = randomEphemeral();
    if (!a) return a.error();
    c.impl_->a = std::move(*a);
    Ctx ctx(BN_CTX_new());
    Bn A = newBn();
    if (!ctx || !A ||
        BN_mod_exp_mont_consttime(A.get(), group().g.get(), c.impl_->a.get(), group().N.get(), ctx.get(), nullptr) != 1)
        return cryptoError("client public value");
    c.impl_->A = padded(A.get());
    return c;
}

const Bytes& Client::publicValue() const { return impl_->A; }
// This and the session key are empty until computeProof succeeds.
const Bytes& Client::clientProof() const { return impl_->M1; }
const Bytes& Client::sessionKey() const { return impl_->K; }

// What the server sent is checked before the costly password stretching. The key and proof are
// stored only at the end, after the steps that can return an error.
Status Client::computeProof(std::string_view password, const Bytes& salt, uint32_t iterations, const Bytes& serverPublic) {
    if (salt.empty()) return refused("the server sent no salt");
    // The server chooses the rounds: too few would make guessing the password cheap, too many
    // would keep this thread busy for long.
    if (iterations < kMinIterations || iterations > kMaxIterations) return refused("the server's rounds are out of bounds");
    if (serverPublic.empty() || serverPublic.size() > kModulusBytes) return refused("the server's public value has a wrong size");
    const Group& gr = group();
    Ctx ctx(BN_CTX_new());
    if (!ctx) return cryptoError("no memory");
    Bn B = fromBytes(serverPublic);
    if (!B) return cryptoError("no memory");
    // A server value of 0 mod N would fix the session key whatever the password.
    if (BN_cmp(B.get(), gr.N.get()) >= 0 || isZeroModN(B.get(), ctx.get())) return refused("the server's public value is refused");
    // A shorter value is accepted and padded: 255 bytes gain one leading zero, which matches what
    // the server hashes.
    const Bytes Bpad = padded(B.get());
    Bn u = fromBytes(Hash().add(impl_->A).add(Bpad).finish());
    // With u = 0 the password would drop out of the exponent a + u x.
    if (!u || BN_is_zero(u.get())) return refused("the scrambling parameter is 0");
    auto x = privateKey(impl_->username, password, salt, iterations);
    if (!x) return x.error();
    // S = (B - k g^x) ^ (a + u x) mod N
    Bn gx = newBn(), kgx = newBn(), base = newBn(), ux = newBn(), exp = newBn(), S = newBn();
    if (!gx || !kgx || !base || !ux || !exp || !S) return cryptoError("no memory");
    BN_set_flags(exp.get(), BN_FLG_CONSTTIME);
    BN_set_flags(ux.get(), BN_FLG_CONSTTIME);
    // B is k v + g^b with v = g^x, so taking away k g^x leaves g^b, and S = g^(b(a + u x)), the
    // same number the server reaches. BN_mod_sub keeps the difference within 0 to N - 1 even when
    // B is the smaller. The exponent is not reduced.
    if (BN_mod_exp_mont_consttime(gx.get(), gr.g.get(), x->get(), gr.N.get(), ctx.get(), nullptr) != 1 ||
        BN_mod_mul(kgx.get(), gr.k.get(), gx.get(), gr.N.get(), ctx.get()) != 1 ||
        BN_mod_sub(base.get(), B.get(), kgx.get(), gr.N.get(), ctx.get()) != 1 ||
        BN_mul(ux.get(), u.get(), x->get(), ctx.get()) != 1 || BN_add(exp.get(), impl_->a.get(), ux.get()) != 1 ||
        BN_mod_exp_mont_consttime(S.get(), base.get(), exp.get(), gr.N.get(), ctx.get(), nullptr) != 1)
        return cryptoError("session value");
    Bytes sBytes = padded(S.get());
    impl_->K = Hash().add(sBytes).finish();
    wipe(sBytes);
    impl_->M1 = proofM1(impl_->username, salt, impl_->A, Bpad, impl_->K);
    return {};
}

// False before computeProof has succeeded, since there is no key yet to check against.
bool Client::verifyServerProof(const Bytes& serverProof) const {
    if (impl_->M1.empty() || impl_->K.empty()) return false;
    return constantTimeEquals(proofM2(impl_->A, impl_->M1, impl_->K), serverProof);
}

// --- server ---

struct Server::Impl {
    std::string username;
    Verifier verifier;
    Bn b;
    Bytes B;
    Bytes K;
    ~Impl() { wipe(K); }
};

Server::Server() : impl_(std::make_unique<Impl>()) {}
Server::~Server() = default;
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;

// Adding k v to g^b ties the server's public value to the verifier, so only a client that knows x
// can take it out again. A new exponent is drawn for each Server, so one object serves one
// exchange.
Result<Server> Server::create(std::string username, Verifier verifier) {
    Server s;
    s.impl_->username = std::move(username);
    s.impl_->verifier = std::move(verifier);
    auto b = randomEphemeral();
    if (!b) return b.error();
    s.impl_->b = std::move(*b);
    const Group& gr = group();
    Ctx ctx(BN_CTX_new());
    Bn v = fromBytes(s.impl_->verifier.verifier), gb = newBn(), kv = newBn(), B = newBn();
    if (!ctx || !v || !gb || !kv || !B) return cryptoError("no memory");
    // B = (k v + g^b) mod N
    if (BN_mod_exp_mont_consttime(gb.get(), gr.g.get(), s.impl_->b.get(), gr.N.get(), ctx.get(), nullptr) != 1 ||
        BN_mod_mul(kv.get(), gr.k.get(), v.get(), gr.N.get(), ctx.get()) != 1 ||
        BN_mod_add(B.get(), kv.get(), gb.get(), gr.N.get(), ctx.get()) != 1)
        return cryptoError("server public value");
    s.impl_->B = padded(B.get());
    return s;
}

const Bytes& Server::publicValue() const { return impl_->B; }
const Verifier& Server::verifier() const { return impl_->verifier; }
// Empty until verifyClientProof has accepted a proof.
const Bytes& Server::sessionKey() const { return impl_->K; }

Result<Bytes> Server::verifyClientProof(const Bytes& clientPublic, const Bytes& clientProof) {
    const Group& gr = group();
    if (clientPublic.empty() || clientPublic.size() > kModulusBytes) return refused("the client's public value has a wrong size");
    Ctx ctx(BN_CTX_new());
    Bn A = fromBytes(clientPublic);
    if (!ctx || !A) return cryptoError("no memory");
    // A client value of 0 mod N would let it in without the password.
    if (BN_cmp(A.get(), gr.N.get()) >= 0 || isZeroModN(A.get(), ctx.get())) return refused("the client's public value is refused");
    const Bytes Apad = padded(A.get());
    // The same order as on the client, A and then B, both padded.
    Bn u = fromBytes(Hash().add(Apad).add(impl_->B).finish());
    if (!u || BN_is_zero(u.get())) return refused("the scrambling parameter is 0");
    // S = (A v^u) ^ b mod N
    Bn v = fromBytes(impl_->verifier.verifier), vu = newBn(), base = newBn(), S = newBn();
    if (!v || !vu || !base || !S) return cryptoError("no memory");
    // With A = g^a and v = g^x, the base is g^(a + u x), and raising it to b gives the client's S.
    // The exponent u comes from two public values, while b is secret and goes through the
    // constant-time call.
    if (BN_mod_exp(vu.get(), v.get(), u.get(), gr.N.get(), ctx.get()) != 1 ||
        BN_mod_mul(base.get(), A.get(), vu.get(), gr.N.get(), ctx.get()) != 1 ||
        BN_mod_exp_mont_consttime(S.get(), base.get(), impl_->b.get(), gr.N.get(), ctx.get(), nullptr) != 1)
        return cryptoError("session value");
    Bytes sBytes = padded(S.get());
    Bytes K = Hash().add(sBytes).finish();
    wipe(sBytes);
    const Bytes expected = proofM1(impl_->username, impl_->verifier.salt, Apad, impl_->B, K);
    // The key is stored only after the proof matches, so a wrong password leaves sessionKey() as
    // it was. The error code differs from that of a malformed value.
    if (!constantTimeEquals(expected, clientProof)) {
        wipe(K);
        return Error(kAuthSupportErrorDomain, kAuthSupportErrorRefused, "the client's proof does not match");
    }
    impl_->K = K;
    return proofM2(Apad, clientProof, K);
}

}  // namespace kestros::account::srp
