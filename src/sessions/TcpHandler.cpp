/*
 * Relays text between a page and a TCP device through callbacks of the Qt event loop. The
 * constructor checks the request, wires the socket and timers and starts connecting; it returns
 * early, with no socket made, when the request is refused. Received bytes gather in m_pending, and
 * Flush sends them when the burst timer fires or too many are waiting. The callbacks first ask
 * Ended(), since a signal may still arrive after the session has failed or been closed.
 */
#include "sessions/TcpHandler.h"

#include "sessions/Handlers.h"
#include "sites/SiteLists.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace pb {

TTcpHandler::TTcpHandler(SubscriberManager& dispatcher, int, const std::string& id, HandlerData data)
    : TDeviceSession(dispatcher, id)
{
    if (RefuseEdition())
        return;
    const Json* params = data.params;
    const std::string address = TextKey(params, "address", "");
    // The fallback 0 lies outside the accepted range, so a request without a port fails the check
    // below.
    const int port = IntKey(params, "port", 0);
    const int timeout = IntKey(params, "timeout", 1000);
    const int receiveBufferSize = IntKey(params, "receive_buffer_size", kDefaultReceiveBufferSize);
    if (port <= 0 || port > 65535 || address.empty()) {
        Fail(kParametersError);
        return;
    }
    m_target = TargetText(address, port);
    // Never asks the user: a device must be in the allow list.
    if (CheckSitePermission(m_target) != kSiteAllowed) {
        Fail("Cannot connect to `" + m_target + "` because it's not in the allow list.");
        return;
    }
    m_receiveBufferSize = receiveBufferSize > 0 ? receiveBufferSize : kDefaultReceiveBufferSize;
    // No time-out of the page's own (0 or below) is the cap; the cap bounds every other.
    const int connectTimeout = timeout > 0 ? std::min(timeout, kMaxConnectTimeoutMs) : kMaxConnectTimeoutMs;

    m_socket = std::make_unique<QTcpSocket>();
    m_connectTimer = std::make_unique<QTimer>();
    m_burstTimer = std::make_unique<QTimer>();
    m_connectTimer->setSingleShot(true);
    // A coarse timer may fire 5 % early; the page's time-out is what the device is given.
    m_connectTimer->setTimerType(Qt::PreciseTimer);
    m_burstTimer->setSingleShot(true);
    // Arrivals at 0, 60 and 120 ms restart the pause each time and go out as one reply at about
    // 220 ms.
    m_burstTimer->setInterval(kBurstPauseMs);
    // The lambdas hold a bare this. Each connection has its sender as context, so it ends when
    // that object is destroyed.
    QObject::connect(m_socket.get(), &QTcpSocket::connected, m_socket.get(), [this] { OnConnected(); });
    QObject::connect(m_socket.get(), &QTcpSocket::readyRead, m_socket.get(), [this] { OnReadyRead(); });
    QObject::connect(m_socket.get(), &QTcpSocket::errorOccurred, m_socket.get(),
        [this](QAbstractSocket::SocketError error) { OnSocketError(static_cast<int>(error)); });
    QObject::connect(m_connectTimer.get(), &QTimer::timeout, m_connectTimer.get(), [this] { OnConnectTimeout(); });
    QObject::connect(m_burstTimer.get(), &QTimer::timeout, m_burstTimer.get(), [this] { Flush(); });
    // Messages are taken from the start: text sent before the connection is made waits in the
    // socket's buffer and goes out once it is.
    OnMessageReceived = [this](const MessageObject& message, int kind) {
        if (kind == mkJson)
            OnTcpMessage(message.params);
    };
    // Started before connectToHost, so the time for the host name lookup counts too.
    m_connectTimer->start(connectTimeout);
    std::string host = address;
    // Qt takes an IPv6 address without brackets: "[::1]" is passed as "::1", while m_target keeps
    // the bracketed form.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    m_socket->connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
}

// The timers go first so that neither can fire into a handler being destroyed. m_socket is null
// when the constructor refused the request, hence the test before its state is read.
TTcpHandler::~TTcpHandler()
{
    m_connectTimer.reset();
    m_burstTimer.reset();
    // A connection that is not made yet is dropped with what waits for it.
    const bool connected = m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
    CloseDevice(std::move(m_socket), connected);
}

void TTcpHandler::Register(THandlerRegistry& registry)
{
    registry.Register(kCode, "tcp", FactoryOf<TTcpHandler>());
}

std::string TTcpHandler::TargetText(const std::string& address, int port)
{
    // "::1" with port 9100 gives "[::1]:9100"; "[::1]" gets no second pair, and "printer" gives
    // "printer:9100". front() is reached only after a colon was found, so never on empty text.
    const bool bareIPv6 = address.find(':') != std::string::npos && address.front() != '[';
    return (bareIPv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

void TTcpHandler::OnConnected()
{
    if (Ended())
        return;
    m_connectTimer->stop();
    m_connected = true;
    SendData(Json { { "result", "Connected" } }, false);
}

void TTcpHandler::OnConnectTimeout()
{
    if (Ended() || m_connected)
        return;
    // QObject::disconnect drops the signal connections, not the network connection. It comes
    // before abort so that no signal from abort calls back into this handler.
    m_socket->disconnect();
    m_socket->abort();
    Fail("Could not connect to `" + m_target
        + "` - Error: " + std::to_string(static_cast<int>(QAbstractSocket::SocketTimeoutError)));
}

void TTcpHandler::OnSocketError(int error)
{
    if (Ended())
        return;
    // Before the connection is made nothing can have been received, so there is no pending text to
    // deliver first.
    if (!m_connected) {
        m_connectTimer->stop();
        Fail("Could not connect to `" + m_target + "` - Error: " + std::to_string(error));
        return;
    }
    if (error == QAbstractSocket::RemoteHostClosedError)
        FailAfterPending("The device at `" + m_target + "` closed the connection");
    else
        FailAfterPending("The connection to `" + m_target + "` failed - Error: " + std::to_string(error));
}

void TTcpHandler::OnReadyRead()
{
    if (Ended())
        return;
    std::string chunk(static_cast<size_t>(m_receiveBufferSize), '\0');
    // Reads until the socket has nothing left: with a buffer of 8192, 20000 waiting bytes come as
    // 8192, 8192 and 3616.
    for (;;) {
        const qint64 count = m_socket->read(chunk.data(), static_cast<qint64>(chunk.size()));
        if (count <= 0)
            break;
        m_pending.append(chunk.data(), static_cast<size_t>(count));
        if (m_pending.size() >= kMaxPendingBytes)
            Flush();
    }
    // A burst ends with a pause; every arrival starts the pause again.
    m_burstTimer->start();
}

void TTcpHandler::Flush()
{
    if (Ended())
        return;
    std::string text = TakeText(m_pending);
    if (!text.empty())
        SendData(Json { { "data", std::move(text) } }, false);
}

void TTcpHandler::FailAfterPending(const std::string& text)
{
    // Signals and timer are silenced first, so nothing else touches m_pending or sends a reply
    // between the last data and the error.
    m_socket->disconnect();
    m_burstTimer->stop();
    // Bytes that arrived before the connection ended can still sit in the socket's buffer, and
    // OnReadyRead will no longer fetch them.
    const QByteArray rest = m_socket->readAll();
    m_pending.append(rest.constData(), static_cast<size_t>(rest.size()));
    std::string pending = TakeText(m_pending, true);
    if (!pending.empty())
        SendData(Json { { "data", std::move(pending) } }, false);
    Fail(text);
}

void TTcpHandler::OnTcpMessage(const Json* params)
{
    if (!params || !params->is_object() || Ended())
        return;
    // Only the boolean true closes; 1 or "true" is passed over. Text sent in the same message as a
    // close is dropped.
    if (const auto it = params->find("close"); it != params->end() && it->is_boolean() && it->get<bool>()) {
        End();
        return;
    }
    const std::string text = TextKey(params, "data", "");
    if (text.empty())
        return;
    if (m_socket->write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        Fail("Could not send data. Error code: " + std::to_string(static_cast<int>(m_socket->error())));
        return;
    }
    // Hands the kernel what it takes now; the rest follows as the socket becomes writable.
    if (m_connected)
        m_socket->flush();
}

} // namespace pb
