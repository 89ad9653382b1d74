#pragma once

#include "dispatch/HandlerRegistry.h"
#include "sessions/DeviceSession.h"

#include <memory>
#include <string>

class QTcpSocket;
class QTimer;

namespace pb {

/// The "tcp" operation: a raw TCP connection from a page to a device in the allow list. The
/// socket (Qt Network) connects asynchronously on the GUI thread with the page's time-out (at
/// most kMaxConnectTimeoutMs); text from the page is written to the device, and what the device
/// sends is relayed as one data reply per burst (no 100 ms pause), or sooner when
/// kMaxPendingBytes are waiting. When the device closes the connection, or when text from the page
/// would leave more than kMaxWaitingBytes waiting for a device that does not take it, what is
/// pending is sent, then an error reply and the last reply.
class TTcpHandler : public TDeviceSession {
public:
    static constexpr int kCode = 24;
    static constexpr int kMaxConnectTimeoutMs = 60000;
    static constexpr int kDefaultReceiveBufferSize = 8192;
    /// "receive_buffer_size" is held at this size (1 MiB).
    static constexpr int kMaxReceiveBufferSize = 1 << 20;
    static constexpr int kBurstPauseMs = 100;
    static constexpr const char* kParametersError = "TCP Comm required parameters were not specified or are invalid";

    TTcpHandler(SubscriberManager& dispatcher, int code, const std::string& id, HandlerData data);
    ~TTcpHandler() override;

    static void Register(THandlerRegistry& registry);

    /// "host:port", with an IPv6 address in brackets ("[::1]:9100"): the text the lists are
    /// asked for and the texts of the errors name.
    static std::string TargetText(const std::string& address, int port);

private:
    void OnConnected();
    void OnConnectTimeout();
    void OnSocketError(int error);
    void OnReadyRead();
    void OnTcpMessage(const Json* params);
    void Flush();
    // Reads what the socket still holds, sends it, then fails with text.
    void FailAfterPending(const std::string& text);

    std::unique_ptr<QTcpSocket> m_socket;
    std::unique_ptr<QTimer> m_connectTimer;
    std::unique_ptr<QTimer> m_burstTimer;
    std::string m_target;
    int m_receiveBufferSize = kDefaultReceiveBufferSize;
    std::string m_chunk; ///< one read, made once
    bool m_connected = false;
    std::string m_pending;
};

} // namespace pb
