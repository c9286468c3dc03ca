/*
 * Runs a small relay server on loopback, over TLS or plain TCP, that records what it receives and
 * answers pings, data and closes as its options say. One thread accepts, and each connection gets
 * a thread that does the handshake and then reads record after record, while tests send and
 * inspect from their own threads. One mutex guards the connection list and the stored records,
 * another in each connection guards its session, and the counters are atomic. Shutdown stops the
 * accept thread first, then closes and joins the connections.
 */
#include "meshold/Relay/testing/LoopbackRelayServer.h"

#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "kestros/net/tests/LoopbackEchoServer.h"
#include "meshold/Util/siphash.h"

namespace meshold::testing {

// The payload is appended as given and not compared with the length in the header, so the caller
// has to keep the two in step. With the 16-byte header, 5 payload bytes give 21 bytes.
std::vector<uint8_t> encodeRecord(const CCP& header, std::span<const uint8_t> payload) {
    std::vector<uint8_t> out(kCCPHeaderSize);
    ccp_encode(header, out.data());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

struct LoopbackRelayServer::Impl {
    struct Connection {
        int fd = -1;
        // Null until the handshake has succeeded, which is how a writer on another thread knows
        // whether it may send yet.
        SSL* ssl = nullptr;
        std::mutex writeMutex;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    Options options;
    uint8_t key[16];
    uint64_t statusHash = 0;
    kestros::net::testing::TestCredentials credentials{"relay.test"};
    // Null means plain TCP; the code below uses it as the test for whether TLS is on.
    SSL_CTX* ctx = nullptr;
    int listenFd = -1;
    uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> released{false};
    std::thread acceptThread;

    // Guards connections, received and receivedBytes. It is not held while writing to or joining a
    // connection.
    mutable std::mutex m;
    std::list<std::shared_ptr<Connection>> connections;
    std::vector<Record> received;
    size_t receivedBytes = 0;
    std::atomic<int> accepted{0}, handshakes{0}, pings{0}, badPings{0};

    // Set only when the options bring their own chain, and then owned here until the destructor;
    // otherwise the built-in credentials are served.
    X509* leaf = nullptr;

    // The first certificate in the PEM is the leaf and the rest are sent as its chain. Ownership
    // differs: SSL_CTX_use_certificate takes its own reference, so leaf still has to be freed,
    // while SSL_CTX_add0_chain_cert takes over the one passed in.
    void useChain(const std::string& chainPem, const std::string& keyPem) {
        BIO* bio = BIO_new_mem_buf(chainPem.data(), static_cast<int>(chainPem.size()));
        while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            if (!leaf) {
                leaf = cert;
                SSL_CTX_use_certificate(ctx, cert);
            } else {
                SSL_CTX_add0_chain_cert(ctx, cert);
            }
        }
        BIO_free(bio);
        BIO* keyBio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
        if (EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr)) {
            SSL_CTX_use_PrivateKey(ctx, key);
            EVP_PKEY_free(key);
        }
        BIO_free(keyBio);
        // The loop above ends on a failed PEM read, which leaves an entry in this thread's OpenSSL
        // error queue. A later call could take it for its own error.
        ERR_clear_error();
    }

    bool waitReadable(int fd) {
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            // Short 20 ms polls let the thread notice stop soon. Hang-ups and socket errors also
            // count as readable, so the read that follows reports them.
            const int n = ::poll(&p, 1, 20);
            if (n > 0) return true;
        }
        return false;
    }

    // The whole buffer or false (the peer went away).
    bool readExactly(Connection& c, uint8_t* out, size_t length) {
        size_t got = 0;
        while (got < length) {
            bool pending;
            {
                // Bytes OpenSSL has already decrypted no longer show up in poll(). If one TLS
                // record carries 100 bytes, reading the 16-byte header leaves 84 in the session,
                // and polling for them could wait forever. The lock is dropped before the wait so
                // that writers can get in.
                std::lock_guard l(c.writeMutex);
                pending = c.ssl && SSL_pending(c.ssl) > 0;
            }
            if (!pending && !waitReadable(c.fd)) return false;
            // One lock for every use of the session: tests write from their own thread.
            std::lock_guard l(c.writeMutex);
            const int n = c.ssl ? SSL_read(c.ssl, out + got, static_cast<int>(length - got))
                                : static_cast<int>(::recv(c.fd, out + got, length - got, 0));
            if (n <= 0) {
                // The session needs more from the network before it has data to give, so go back
                // to waiting; any other failure ends the connection.
                if (c.ssl && SSL_get_error(c.ssl, n) == SSL_ERROR_WANT_READ) continue;
                return false;
            }
            got += static_cast<size_t>(n);
        }
        return true;
    }

    // Waits up to 400 * 5 ms, about 2 seconds, for the session to appear or the connection to end.
    // If neither happens the bytes are dropped without a report.
    void write(Connection& c, const std::vector<uint8_t>& bytes) {
        // A test may write while the handshake is still finishing on this side.
        for (int i = 0; i < 400 && ctx && !options.silent; ++i) {
            {
                std::lock_guard l(c.writeMutex);
                if (c.ssl || c.done) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::lock_guard l(c.writeMutex);
        // With TLS on but no session the bytes must not go out, as they would land in the
        // handshake as plain text.
        if (c.done || (ctx && !c.ssl)) return;
        size_t sent = 0;
        while (sent < bytes.size()) {
            const int n = c.ssl ? SSL_write(c.ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                                : static_cast<int>(::send(c.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL));
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    void serve(const std::shared_ptr<Connection>& c) {
        // A silent server accepts the TCP connection and discards what arrives, so the client's
        // handshake gets no answer.
        if (options.silent) {
            while (waitReadable(c->fd)) {
                char b[512];
                if (::recv(c->fd, b, sizeof b, 0) <= 0) break;
            }
            return;
        }
        // The TCP connection is up but the handshake waits until releaseHandshakes() or shutdown.
        while (options.holdHandshakes && !released && !stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (ctx) {
            SSL* ssl = SSL_new(ctx);
            SSL_set_fd(ssl, c->fd);
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                ERR_clear_error();
                return;
            }
            // The handshake ran without the lock because nobody else could see the session yet.
            // From this assignment on, writers may use it.
            std::lock_guard l(c->writeMutex);
            c->ssl = ssl;
            ++handshakes;
        }
        for (;;) {
            uint8_t bytes[kCCPHeaderSize];
            if (!readExactly(*c, bytes, sizeof bytes)) break;
            const auto header = ccp_decode(bytes);
            const auto check = ccp_check_header(*header);
            if (check.verdict != CCPHeaderCheck::Verdict::Ok) break;
            Record record{*header, std::vector<uint8_t>(check.payloadSize)};
            if (check.payloadSize && !readExactly(*c, record.payload.data(), check.payloadSize)) break;
            {
                // Stored before it is answered, so a test that has seen the echo also finds the
                // record in received(). The lock ends with this block, as answering may block on
                // the socket.
                std::lock_guard l(m);
                receivedBytes += kCCPHeaderSize + check.payloadSize;
                received.push_back(record);
            }
            answer(*c, record);
        }
    }

    void answer(Connection& c, const Record& record) {
        const CCP& h = record.header;
        // Channel 0 carries control records, of which only pings are handled. A ping must bear the
        // status service's hash; a wrong one is counted and gets no reply.
        if (h.channel == 0) {
            if (h.command != ccp_ping || !options.answerPings) return;
            if (h.serviceID != statusHash) {
                ++badPings;
                return;
            }
            // Counted before the reply goes out, so whoever has the reply sees the count.
            ++pings;
            write(c, encodeRecord(ccp_ping_header(statusHash)));
            return;
        }
        // The echo keeps channel, generation and service, which lets the relay match it to its
        // client. Data is echoed only if the option asks for it, while a close is answered
        // regardless.
        if (h.command == ccp_data && options.echo) {
            write(c, encodeRecord(ccp_data_header(h.channel, h.generation, h.serviceID, record.payload.size(), false),
                                  record.payload));
        } else if (h.command == ccp_close) {
            write(c, encodeRecord(ccp_close_header(h.channel, h.generation, h.serviceID, false)));
        }
    }

    void acceptLoop() {
        while (waitReadable(listenFd)) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++accepted;
            // Echoes are many small writes: without this they wait for the peer's delayed ACK.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto c = std::make_shared<Connection>();
            c->fd = fd;
            // Listed and given its thread in one step: closeAll() joins that thread.
            std::lock_guard l(m);
            // The thread holds its own reference, so the connection outlives its removal from the
            // list.
            c->thread = std::thread([this, c] {
                serve(c);
                // Under the lock a writer either finishes first or sees done and gives up. The
                // descriptor stays open until closeAll(), so its number cannot be reused beneath a
                // writer.
                std::lock_guard l(c->writeMutex);
                c->done = true;
                ::shutdown(c->fd, SHUT_RDWR);
                // The session stays until the connection is closed: a writer may hold it.
            });
            connections.push_back(c);
        }
    }

    void closeAll() {
        std::list<std::shared_ptr<Connection>> all;
        {
            std::lock_guard l(m);
            // The list is emptied under the lock but joined outside it: connection threads take
            // the same mutex to store records, and holding it here would deadlock.
            all.swap(connections);
        }
        for (auto& c : all) {
            ::shutdown(c->fd, SHUT_RDWR);
            if (c->thread.joinable()) c->thread.join();
            // After the join the connection's own thread no longer reads from the session.
            if (c->ssl) SSL_free(c->ssl);
            ::close(c->fd);
        }
    }
};

LoopbackRelayServer::LoopbackRelayServer(const uint8_t serviceHashKey[16], Options options)
    : impl_(std::make_unique<Impl>()) {
    ::signal(SIGPIPE, SIG_IGN);
    auto& s = *impl_;
    s.options = options;
    std::memcpy(s.key, serviceHashKey, 16);
    // The relay under test must use the same 16-byte key, or its pings count as bad.
    s.statusHash = siphash_2_4(s.key, kPipenelStatusServiceName, std::strlen(kPipenelStatusServiceName));
    if (options.tls) {
        s.ctx = SSL_CTX_new(TLS_server_method());
        if (options.chainPem.empty()) {
            SSL_CTX_use_certificate(s.ctx, s.credentials.cert);
            SSL_CTX_use_PrivateKey(s.ctx, s.credentials.key);
        } else {
            s.useChain(options.chainPem, options.privateKeyPem);
        }
    }
    s.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    // The port is left at 0, so the kernel picks a free one, and getsockname() below reads it
    // back.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s.listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s.listenFd, 16);
    socklen_t len = sizeof a;
    ::getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&a), &len);
    s.port = ntohs(a.sin_port);
    // Started last, because the thread reads the options, the context and the listening socket
    // without a lock.
    s.acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

LoopbackRelayServer::~LoopbackRelayServer() {
    // The accept thread is joined before closeAll(), so no connection can be added to the list
    // after it has been emptied. The context goes once the sessions made from it are freed.
    impl_->stop = true;
    impl_->acceptThread.join();
    impl_->closeAll();
    ::close(impl_->listenFd);
    if (impl_->ctx) SSL_CTX_free(impl_->ctx);
    if (impl_->leaf) X509_free(impl_->leaf);
}

uint16_t LoopbackRelayServer::port() const { return impl_->port; }

std::vector<uint8_t> LoopbackRelayServer::certificateDer() const {
    unsigned char* der = nullptr;
    // With a null pointer passed in, i2d_X509 allocates the buffer itself, hence the OPENSSL_free.
    // A failure gives an empty vector.
    const int n = i2d_X509(impl_->leaf ? impl_->leaf : impl_->credentials.cert, &der);
    std::vector<uint8_t> out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

std::string LoopbackRelayServer::writeAnchors(const std::string& path) const {
    // Writes the anchor of the built-in credentials, also when the options supplied another chain.
    return impl_->credentials.writeAnchor(path);
}

int LoopbackRelayServer::connectionsAccepted() const { return impl_->accepted.load(); }
int LoopbackRelayServer::handshakes() const { return impl_->handshakes.load(); }
int LoopbackRelayServer::pingsAnswered() const { return impl_->pings.load(); }
int LoopbackRelayServer::badPings() const { return impl_->badPings.load(); }

std::vector<LoopbackRelayServer::Record> LoopbackRelayServer::received() const {
    std::lock_guard l(impl_->m);
    return impl_->received;
}

size_t LoopbackRelayServer::receivedBytes() const {
    std::lock_guard l(impl_->m);
    return impl_->receivedBytes;
}

void LoopbackRelayServer::sendRecord(const CCP& header, std::span<const uint8_t> payload) {
    sendRaw(encodeRecord(header, payload));
}

void LoopbackRelayServer::sendRaw(std::span<const uint8_t> bytes) {
    std::shared_ptr<Impl::Connection> newest;
    {
        // The newest connection is the target, and with none the bytes are dropped. The lock is
        // released before writing, since write() may wait for a handshake and would hold up the
        // threads storing records.
        std::lock_guard l(impl_->m);
        if (!impl_->connections.empty()) newest = impl_->connections.back();
    }
    if (newest) impl_->write(*newest, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Stays set, so later connections are not held either.
void LoopbackRelayServer::releaseHandshakes() { impl_->released = true; }

// The accept thread keeps running, so a client can connect again afterwards.
void LoopbackRelayServer::dropConnections() { impl_->closeAll(); }

}  // namespace meshold::testing
