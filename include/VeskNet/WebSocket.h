#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>

#include "VeskNet/Export.h"
#include "VeskNet/URL.h"

namespace Vesk::Net {

namespace detail {
class WebSocketPrivate;
}

// A WebSocket client connection ("ws" or "wss") that runs on a work thread of its own. Every
// callback runs on that thread; StartSync, SendSync, Close and the destructor wait for it and
// are refused when called from inside a callback.
class VESKNET_API WebSocket {
public:
    // Result codes, delivered through the error callback and returned by StartSync.
    enum Errors : std::int32_t {
        ConnectionSuccess = 0,
        UnknownError = 1,
        ResolveHostNameError = 2,
        ConnectionError = 3,
        HandshakeError = 4,
        WriteDataError = 5,
        ReadDataError = 6,
        Disconnected = 7,
        InvokeFunctionError = 8,
        StartToReconnect = 9,
    };
    // A message is sent as text for Text and as binary for any other value.
    enum DataType : std::int32_t {
        Text = 0,
        Binary = 1,
    };
    using ReceiveMessageCallback = std::function<void(const std::string&, DataType)>;
    using ErrorMessageCallback = std::function<void(int)>;

    explicit WebSocket(const URL& url);
    // Closes the connection first.
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // The setters only store; each value takes effect at the next Start or StartSync.
    void SetReceiveMessageCallback(ReceiveMessageCallback callback);
    void SetErrorMessageCallback(ErrorMessageCallback callback);
    // The largest message accepted (default 64 MiB; 0: no limit).
    void SetReceiveMessageMaxSize(std::size_t size);
    // The largest frame payload written at once (default 1 MiB; at least 8).
    void SetWriteMessageMaxSize(std::size_t size);
    // Above 0: reconnect that many milliseconds after a connection ends without Close.
    void SetAutoReconnectionInterval(int ms);
    // Extra fields of the upgrade request, sent in ascending name order.
    void SetCustomeHeaders(const std::map<std::string, std::string>& headers);
    // Used when no ping interval is set: the server must ping within five such intervals.
    void SetKeepAliveInterval(int ms);
    // 1 or more: ping at this interval; the fourth lost pong in a row ends the connection.
    void SetPingInterval(int ms);
    // The wait for a pong (below the ping interval; else half of it).
    void SetPingTimeout(int ms);
    // The limit of the close handshake; below 1 means 3000.
    void SetCloseTimeout(int ms);
    // Verify the server's certificate chain and name on "wss" (default true).
    void SetVerifyPeer(bool verify);
    // A PEM file of trusted roots used instead of the system store.
    void SetRootCertificateFile(const std::string& path);

    // False when already started; the result arrives through the error callback.
    bool Start();
    // The first result of the connection; InvokeFunctionError when already started or when the
    // connection cannot be set up.
    Errors StartSync();
    // True when the message was handed to the work thread.
    bool Send(const std::string& message, DataType type);
    // True when the message has been written.
    bool SendSync(const std::string& message, DataType type);
    void Close();

private:
    detail::WebSocketPrivate* d_;
};

// "WebSocket Error(" value ", msg: " text ")"
VESKNET_API std::ostream& operator<<(std::ostream& os, WebSocket::Errors error);

}  // namespace Vesk::Net
