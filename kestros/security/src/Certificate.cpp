/*
 * Turns PEM text into certificate records with PEM, DER and subject fields, and makes certificate
 * requests for devices. Parsing goes block by block and ignores text between blocks; one broken
 * block fails the whole input. A device request is refused without a non-empty common name and
 * otherwise built by certificateRequestPem.
 */
#include "kestros/security/Certificate.h"

#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "kestros/security/Status.h"

namespace kestros::security {

namespace {
struct Free {
    void operator()(X509* x) const { X509_free(x); }
    void operator()(BIO* b) const { BIO_free(b); }
};
constexpr size_t kMaxPemBytes = 1 << 20;
}  // namespace

// The first CN wins when the subject has several; empty when it has none.
std::string Certificate::commonName() const {
    for (auto& [k, v] : subject)
        if (k == "CN") return v;
    return {};
}

Result<std::vector<Certificate>> parseCertificatesPem(const std::string& pem) {
    if (pem.size() > kMaxPemBytes) return statusError(errSecDecode, "certificate text too large");
    std::vector<Certificate> out;
    size_t at = 0;
    const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    while ((at = pem.find(begin, at)) != std::string::npos) {
        size_t stop = pem.find(end, at);
        if (stop == std::string::npos) return statusError(errSecDecode, "unterminated certificate");
        stop += end.size();
        std::string block = pem.substr(at, stop - at) + "\n";
        at = stop;
        // The BIO reads block in place without copying, so block must outlive it.
        std::unique_ptr<BIO, Free> bio(BIO_new_mem_buf(block.data(), int(block.size())));
        std::unique_ptr<X509, Free> x(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
        if (!x) return statusError(errSecDecode, "broken certificate");
        Certificate c;
        c.pem = block;
        // The first call only measures. The second writes and moves its pointer past the end,
        // which is why p is separate from c.der.
        int len = i2d_X509(x.get(), nullptr);
        if (len <= 0) return statusError(errSecDecode, "broken certificate");
        c.der.resize(size_t(len));
        unsigned char* p = c.der.data();
        i2d_X509(x.get(), &p);
        X509_NAME* name = X509_get_subject_name(x.get());
        for (int i = 0; name && i < X509_NAME_entry_count(name); ++i) {
            X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
            int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(e));
            // An attribute OpenSSL has no name for is kept under "?", so its value still shows in
            // the summary.
            const char* sn = nid == NID_undef ? "?" : OBJ_nid2sn(nid);
            unsigned char* utf8 = nullptr;
            // On failure n is negative and utf8 stays null: the value becomes empty and the free
            // does nothing.
            int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
            std::string value = n >= 0 ? std::string(reinterpret_cast<char*>(utf8), size_t(n)) : std::string();
            OPENSSL_free(utf8);
            if (!c.summary.empty()) c.summary += ", ";
            c.summary += std::string(sn) + "=" + value;
            c.subject.emplace_back(sn, value);
        }
        out.push_back(std::move(c));
    }
    if (out.empty()) return statusError(errSecDecode, "no certificate in the text");
    return out;
}

Result<std::string> deviceCertificateRequestPem(const Subject& subject, const Key& key) {
    bool named = false;
    for (auto& [k, v] : subject)
        if (k == "CN" && !v.empty()) named = true;
    if (!named) return statusError(errSecParam, "a device certificate request needs a common name");
    return certificateRequestPem(subject, key);
}

}  // namespace kestros::security
