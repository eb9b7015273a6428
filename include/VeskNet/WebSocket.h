#pragma once

/// @file
/// The WebSocket client.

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

/// A WebSocket client connection ("ws"/"http" plain, "wss"/"https" over TLS 1.2) that runs on a
/// work thread of its own.
///
/// Threads: every callback runs on the object's work thread, one at a time; the connection's
/// next step waits until a callback returns, so callbacks return quickly. Start(), Send() and
/// the setters return at once; StartSync(), SendSync(), Close() and the destructor wait for the
/// work thread, so they are refused when called from inside one of this object's callbacks
/// (StartSync() gives InvokeFunctionError, SendSync() false, Close() does nothing, the destructor
/// closes without waiting; each logs an ERROR line). Send() may be called from a callback; it
/// returns false there once the work thread has taken up a Close() or the destructor.
/// Calls of one object from several threads are serialised; the setters take no lock and are not
/// called while another thread starts the object.
///
/// Supervision, one of: ping mode (SetPingInterval(): the client pings and counts lost pongs),
/// keep-alive mode (the default: the connection ends with Disconnected at the fifth check in a
/// row, one per keep-alive interval, that finds no ping from the server since the check before:
/// four to five intervals after the server's last ping, 20 to 25 s by default), or none
/// (SetKeepAliveInterval(0) with no ping interval). Fixed stage limits: 15 s for the TCP
/// connect, 15 s for the TLS handshake, 5 s for the upgrade handshake; name resolution has none.
/// The closing handshake, whoever starts it, is bounded by the close time-out
/// (SetCloseTimeout()).
///
/// TLS: the server certificate and its name (or IP address) are verified by default against the
/// system trust store (SSL_CERT_FILE/SSL_CERT_DIR) or SetRootCertificateFile(); the server name
/// is sent (SNI); a failed verification reports HandshakeError. While a certificate is checked,
/// "Verifying" lines are logged.
///
/// A failed connection step logs, right after its own ERROR line, a second one naming the stage,
/// the peer and the reason in words: "resolve HOST:PORT failed: " and the system's words;
/// "connect to 127.0.0.1:9 failed: Connection refused"; "TLS handshake with HOST:PORT failed: "
/// and OpenSSL's reason ("wrong version number (SSL routines)"); for a refused certificate
/// "certificate verification of HOST:PORT failed: " and OpenSSL's verify result, the depth and
/// the subject of the certificate ("certificate has expired (verify error 10), depth:0,
/// subject:/CN=localhost"); "upgrade handshake with HOST:PORT for TARGET failed: " and the
/// stream's reason, with "; the server answered 404 Not Found" when the server answered; and
/// "... timed out after 15000 ms" (5000 ms for the upgrade) for a stage that passed its limit.
class VESKNET_API WebSocket {
public:
    /// Result codes, delivered as an int through the error callback and returned by StartSync().
    enum Errors : std::int32_t {
        /// The upgrade handshake completed: the connection is open.
        ConnectionSuccess = 0,
        /// Never delivered through the error callback; StartSync() returns it when the work
        /// thread ended (an exception escaped it) before the first result.
        UnknownError = 1,
        /// The host name did not resolve.
        ResolveHostNameError = 2,
        /// The TCP connect failed or passed its limit.
        ConnectionError = 3,
        /// The TLS handshake failed (also a refused certificate) or passed its limit; the upgrade
        /// failed or passed its limit; a read failed with anything but a lost connection (a close
        /// frame from the server, a message above the limit and a protocol violation arrive as
        /// this code, once the server has ended the connection or the close time-out has
        /// passed).
        HandshakeError = 4,
        /// A message write failed.
        WriteDataError = 5,
        /// Not raised; exists for compatibility.
        ReadDataError = 6,
        /// The connection was lost (reset, aborted), too many pongs were lost, or the server sent
        /// no ping in keep-alive mode.
        Disconnected = 7,
        /// StartSync() on an object already started, one that cannot be set up, or from inside a
        /// callback; never delivered through the error callback.
        InvokeFunctionError = 8,
        /// The reconnect interval has passed and a new attempt begins.
        StartToReconnect = 9,
    };
    /// A message is sent as text for Text and as binary for any other value.
    enum DataType : std::int32_t {
        Text = 0,
        Binary = 1,
    };
    /// Receives each whole message and its kind, on the work thread; the text is valid only
    /// during the call.
    using ReceiveMessageCallback = std::function<void(const std::string&, DataType)>;
    /// Receives each result code (Errors) on the work thread. One that blocks for more than a
    /// second is logged as a WARNING.
    using ErrorMessageCallback = std::function<void(int)>;

    /// A connection to @p url (not yet started). An empty path is sent as "/".
    explicit WebSocket(const URL& url);
    /// Closes the connection first (waits for the work thread, see the class notes).
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    /// @name Settings
    /// The setters only store; each value takes effect at the next Start() or StartSync().
    /// @{
    void SetReceiveMessageCallback(ReceiveMessageCallback callback);
    void SetErrorMessageCallback(ErrorMessageCallback callback);
    /// The largest message accepted (default 64 MiB; 0: no limit). A larger one ends the
    /// connection.
    void SetReceiveMessageMaxSize(std::size_t size);
    /// The largest frame payload written at once (default 1 MiB; below 8 the start fails).
    void SetWriteMessageMaxSize(std::size_t size);
    /// Above 0: reconnect that many milliseconds after a connection ends without Close(), as
    /// often as it takes (no back-off, no limit); StartToReconnect is reported before each try.
    void SetAutoReconnectionInterval(int ms);
    /// Extra fields of the upgrade request, sent in ascending name order beside any field of the
    /// same name; a "User-Agent" replaces "Boost.Beast/167". A name that is not a token, or CR,
    /// LF or NUL in a value, makes the start fail.
    void SetCustomeHeaders(const std::map<std::string, std::string>& headers);
    /// Keep-alive mode (used when no ping interval is set; 0 or below: no supervision): the
    /// interval of the checks (default 5000 ms); the fifth check in a row that finds no ping from
    /// the server since the one before ends the connection (see the class notes).
    void SetKeepAliveInterval(int ms);
    /// 1 or more: ping at this interval; the fourth lost pong in a row ends the connection with
    /// Disconnected. A ping held back by a message write that moved no byte during the interval
    /// counts as lost.
    void SetPingInterval(int ms);
    /// The wait for a pong (below the ping interval; else half of it).
    void SetPingTimeout(int ms);
    /// The limit of the close handshake, whoever starts it: the client's Close(), a close frame
    /// from the server, or the client refusing a message (above the limit, or breaking the
    /// protocol); below 1 means 3000 ms. A server that has not ended the connection by then is
    /// dropped (after a Close() silently, else with HandshakeError).
    void SetCloseTimeout(int ms);
    /// Verify the server's certificate chain and name on TLS (default true); false accepts any
    /// certificate.
    void SetVerifyPeer(bool verify);
    /// A PEM file of trusted roots used instead of the system store; an unreadable file makes
    /// the start fail.
    void SetRootCertificateFile(const std::string& path);
    /// @}

    /// Starts the connection and returns at once; the result arrives through the error callback
    /// (ConnectionSuccess, or the code of the failure). False when already started or when the
    /// connection cannot be set up (an unsafe header, an unreadable root file).
    bool Start();
    /// Starts and waits (without a time-out of its own: the stage limits bound it) for the first
    /// result, which goes to the caller instead of the error callback; later results go to the
    /// error callback. InvokeFunctionError when already started, when the connection cannot be
    /// set up, or from inside a callback.
    Errors StartSync();
    /// Copies the message and queues it; messages are written one at a time in order. True when
    /// it was handed to the work thread (not yet written), ALSO WHILE THE CONNECTION IS NOT OPEN
    /// (connecting, waiting to reconnect, or ended by a failure): the work thread then drops the
    /// message with the ERROR line "state not connected:" and the state; SendSync() tells the
    /// real outcome. False when not started or closing, or when the messages waiting for their
    /// write (the one being written aside) already hold 64 MiB with this one: a server that
    /// reads nothing cannot make the queue grow without bound. A message that finds nothing
    /// waiting is taken whatever its size. The first refusal of a run is logged as an ERROR
    /// line; the run ends with the next message taken. From inside one of this object's callbacks
    /// on a plain ("ws") connection, a message of at most 4 KiB that finds nothing queued or being
    /// written and the socket's send buffer empty is written before Send() returns, without a
    /// copy. A callback's message never overtakes one that a host's thread handed over before.
    bool Send(const std::string& message, DataType type);
    /// Queues the message and waits until it has been written: true once written, false when the
    /// write failed, the connection was not open or closed first, or when called from inside a
    /// callback. Refused at once (false) where Send() would refuse it.
    bool SendSync(const std::string& message, DataType type);
    /// Closes the connection (close handshake within the close time-out; a connection not yet
    /// open ends at once), stops the work thread's loop and waits for it. The object may be
    /// started again.
    void Close();

private:
    detail::WebSocketPrivate* d_;
};

/// Writes "WebSocket Error(" value ", msg: " text ")", for example
/// "WebSocket Error(3, msg: Connection error)".
VESKNET_API std::ostream& operator<<(std::ostream& os, WebSocket::Errors error);

}  // namespace Vesk::Net
