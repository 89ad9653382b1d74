/*
 * Measures one TLS transfer inside a single process: the calling thread is the client and a second
 * thread is the server, joined by a loopback TCP connection. The listener is bound before the
 * thread starts, so the client can connect at once and its connection waits in the backlog. The
 * server counts decrypted bytes and answers only when the full total has arrived, which makes the
 * client's time cover delivery and not just handing data to the socket. A result counts only if
 * both sides finished.
 */
#include "PlainTlsUpload.h"

#include "TestCertificates.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pb::bench {

namespace {

using Clock = std::chrono::steady_clock;

void SetTimeouts(int fd, std::chrono::milliseconds timeout)
{
    timeval tv {};
    tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

} // namespace

double UploadThroughPlainTls(size_t total, size_t chunkSize, std::chrono::milliseconds ioTimeout)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the kernel pick a free port; getsockname writes it back into address, which the
    // client later connects to.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return -1;
    }
    const auto certificate = test::MakeSelfSigned("localhost");
    std::atomic<bool> received { false };
    // Captures locals by reference, so they must outlive the thread; the join below ensures that.
    std::thread receiver([&] {
        // The wait is bounded so that the join still returns when the client never connects.
        pollfd p { listener, POLLIN, 0 };
        if (::poll(&p, 1, 10000) <= 0)
            return;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        SetTimeouts(fd, ioTimeout);
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(context, certificate.certificate.get());
        SSL_CTX_use_PrivateKey(context, certificate.key.get());
        // Reads ahead as far as the buffer goes, rather than one record head and body at a time,
        // as the server's own large receives do.
        SSL_CTX_set_read_ahead(context, 1);
        SSL_CTX_set_default_read_buffer_len(context, 256 * 1024);
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::vector<char> buffer(chunkSize);
            size_t got = 0;
            while (got < total) {
                const int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
            if (got == total && SSL_write(ssl, "k", 1) == 1)
                received = true;
        }
        ERR_clear_error();
        SSL_free(ssl);
        SSL_CTX_free(context);
        ::close(fd);
    });
    double seconds = -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    SetTimeouts(fd, ioTimeout);
    const int one = 1;
    // Sends a short final record at once instead of holding it until earlier data is acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr); // our own throw-away certificate
    SSL* ssl = SSL_new(context);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) == 1) {
            std::string chunk(chunkSize, '\0');
            RAND_bytes(reinterpret_cast<unsigned char*>(chunk.data()), static_cast<int>(chunk.size()));
            // Starts after the handshake, so neither that nor making the certificate is in the
            // figure.
            const auto start = Clock::now();
            bool ok = true;
            // The last write is cut to what remains: a total of 2.5 MiB in chunks of 1 MiB goes as
            // 1, 1 and 0.5 MiB.
            for (size_t sent = 0; ok && sent < total; sent += chunk.size())
                ok = SSL_write(ssl, chunk.data(), static_cast<int>(std::min(chunk.size(), total - sent))) > 0;
            char answer = 0;
            if (ok && SSL_read(ssl, &answer, 1) == 1)
                seconds = std::chrono::duration<double>(Clock::now() - start).count();
        }
    }
    ERR_clear_error();
    SSL_free(ssl);
    SSL_CTX_free(context);
    ::close(fd);
    // The answer can reach the client before the receiver sets its flag, so received is read only
    // after the join.
    receiver.join();
    ::close(listener);
    return received ? seconds : -1;
}

} // namespace pb::bench
