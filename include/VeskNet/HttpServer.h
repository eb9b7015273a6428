#pragma once

/// @file
/// Embedded HTTP servers: each request goes to a host callback with a session id, and the host
/// answers later, from any thread, by that id.
///
/// Threads: each server runs eight threads of its own and a ninth that accepts its connections,
/// each given to the thread that carries the fewest; a connection lives on that thread, and the
/// host's callbacks for it run there, one event of a connection at a time. A callback holds up
/// its connection and that thread's other connections (a thread whose callback has run for
/// 100 ms gets no new connection meanwhile), so it copies what it needs and returns quickly;
/// slow work goes to a thread of the host's own, which answers by session id.
///
/// The library answers by itself only a few requests, without calling the host: HEAD (200 with
/// no body), a target that does not start with "/" or holds "..", written or escaped (400), a
/// Transfer-Encoding other than chunked alone (any one in HTTP/1.0) or a second Host field
/// (400, connection closed), and "Expect: 100-continue" (the interim 100 before the body). Any
/// other method than GET, POST, PUT and DELETE reaches the host with an empty method. A
/// connection carries one request at a time: the next is read after the reply. Time-outs: 60 s
/// for a request's header (also for an idle kept connection), 60 s between pieces of a body,
/// 60 s without progress of a reply write; the connection is then closed.
///
/// Big-body mode (StartHttpServer() with bigBody true; plain servers only): a request's body
/// reaches the host as it arrives, in one callback up to 10 MiB, in pieces of at most 10 MiB
/// beyond that (a declared length up to 720 MiB less one byte; see HttpServerRecv::status).
/// Every request goes to the host: no HEAD answer, no 400 (for a target, a Transfer-Encoding or
/// a second Host field), no WebSocket upgrade; only the interim 100 is sent. A body is framed by its Content-Length
/// alone: a request with a Transfer-Encoding reaches the host without its body, and its
/// connection ends after the reply. Each wait for more of a body is bounded by 5 s (not 60 s);
/// a body that stops coming ends its connection.
///
/// A request that asks for a WebSocket upgrade (on an HTTP or HTTPS server) becomes a WebSocket
/// session with an id of its own; the HTTP session id it came with stays taken until it ends.
/// Its events go to the server's WebSocket callback, on the session's server thread; the host
/// sends and closes by the WebSocket id from any thread. Keep-alive
/// (SetWebSocketServerPingInfo(), read at every check): the server pings the client
/// pingInterval seconds after its last ping or after the client's last ping, pong or close
/// frame. A check that finds the last ping unanswered counts a failure; a ping, pong or close
/// frame from the client and every completed ping write set the count back to 0, and the
/// session ends when the count reaches maxPingFailures. So with maxPingFailures 1 a client that
/// does not answer a ping within one interval is ended, and with more only pings that cannot be
/// written end a session: a client that never answers pings but keeps reading stays. Messages
/// of more than 16 MiB end the session, and so does a message that stops coming in: once its
/// first bytes have come, it must make progress at least every 60 s (the host hears WsMsgClosed,
/// as for a failed read).
///
/// Logs: a connection that ends while it waits for its next request writes an ERROR line
/// ("exec read failed, error: ...", on an HTTPS server "exec OnRead failed, error: ..."): the
/// client's normal close of a kept connection ("end of stream") as well as a CloseHttpLink() or a
/// stop. It is not a fault of the server. A connection the server ends after a reply that
/// closes it (Connection: close, HTTP/1.0) writes none.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "VeskNet/Export.h"

namespace Vesk::Net {

/// One part of a multipart/form-data body (only parts with a Content-Disposition line).
struct VESKNET_API FormItem {
    std::string contentType;
    std::string contentDisposition;
    std::string name;
    std::string fileName;
    std::string reserved1;
    std::string reserved2;
    std::string body;
};

/// One request as the host's callback sees it.
///
/// The record and its body and rawRequest blocks belong to the library and are valid only
/// during the callback: copy what the answer needs before returning. path is the target before
/// "?", percent-decoded (up to 4096 bytes, cut at an escaped zero byte); query the rest as
/// received; method "GET", "POST", "PUT", "DELETE" or empty for any other; clientIp the
/// X-Forwarded-For, else the Forwarded value, else the peer's address; contentKind 2 for a
/// multipart/form-data body (split into formItems), else 0. headers keep every field under its
/// name as received, case and all (a client's "content-type" is not found as "Content-Type"),
/// with the first value of a name given twice. body is bodyLen bytes followed by a zero byte
/// (null without a body); rawRequest is the whole request as text.
///
/// status is 0 on a server in the ordinary mode. In big-body mode each callback carries the
/// body or one piece of it in body and bodyLen, rawRequest is null (rawRequestLen 0) and
/// formItems stay empty, and status tells the piece:
///
/// | status | the call carries |
/// |---|---|
/// | 0 | the whole body (up to 10 MiB), or no body |
/// | -1 | a piece of a longer body (at most 10 MiB, as it arrived); more pieces follow |
/// | -2 | the last piece |
/// | 1 | no body: the rest of a longer body did not come; no piece follows |
///
/// Status 1 follows the pieces of a longer body when 5 s pass without a byte of it or its
/// connection fails; the session is closed by then (replies give 2). A body of up to 10 MiB
/// that does not come whole reaches the host not at all. The host may answer at any call of a
/// request; the connection's next request is read once the body is.
struct VESKNET_API HttpServerRecv {
    std::int32_t status = 0;
    std::string method;
    std::string path;
    std::string query;
    std::string appendInfo;
    std::string peerIp;
    std::string clientIp;
    std::string accept;
    std::uint32_t contentLength = 0;
    std::uint32_t contentKind = 0;
    std::uint32_t bodyLen = 0;
    char* body = nullptr;
    std::vector<FormItem> formItems;
    std::map<std::string, std::string> headers;
    char* rawRequest = nullptr;
    std::uint32_t rawRequestLen = 0;
};

/// The host's description of an ordinary reply; it stays the host's and is read only during the
/// reply call.
///
/// The reply carries "Server: Boost.Beast/167", "Content-Type" and "Cache-Control" (both sent
/// even when empty), then headers in order (a name set twice, in any case, keeps the last; a
/// header named like one of the first three replaces it), then "Content-Disposition:
/// dispositionType; filename=fileName" when fileName is not empty, and the length of the body.
/// CR, LF or NUL in a field refuses the reply (5).
struct VESKNET_API HttpResponse {
    std::uint32_t status = 200;
    alignas(8) unsigned char reserved[8] = {};
    std::string contentType;
    std::string dispositionType;
    std::string fileName;
    std::string cacheControl;
    std::vector<std::pair<std::string, std::string>> headers;
};

/// TLS settings of an HTTPS server: certFile and keyFile are PEM files; any of the three flags
/// set refuses the start (1). The start copies the record.
struct VESKNET_API HttpsServer {
    bool certFlag1 = false;
    bool certFlag2 = false;
    bool certFlag3 = false;
    std::string certFile;
    std::string keyFile;
    std::string reserved;
};

/// Kinds of WebSocket server events and messages.
enum WebsocketMsgtype : std::int32_t {
    WsMsgText = 1,
    WsMsgBinary = 2,
    WsMsgClosed = 8,
    WsMsgOpened = 12,
};

/// One WebSocket server event. WsMsgOpened carries the request target without its first
/// character ("/chat?x=1" gives "chat?x=1"); WsMsgText and WsMsgBinary carry a whole message in
/// data (dataLen bytes followed by a zero byte; null when the message is empty), which belongs to
/// the library and is valid only during the callback; WsMsgClosed comes at most once, only when
/// the session ends by itself (the client's close, a failed read or write, a message that stops
/// coming in, an expired keep-alive, a handshake not completed within one keep-alive interval),
/// never after CloseWebSocket() or a stop.
struct VESKNET_API WebsocketRecv {
    bool flag = true;
    WebsocketMsgtype type = WsMsgText;
    std::uint32_t reserved = 0;
    std::uint32_t dataLen = 0;
    char* data = nullptr;
    std::string target;
    std::uint32_t fixedValue = 20000;
};

/// The request callback: the HTTP session id to answer and the request. It runs on one of the
/// server's threads (see the file notes); it may answer at once or return and answer later.
using HttpServerCallBack = void (*)(long sessionId, HttpServerRecv& recv);
/// The WebSocket callback: the WebSocket session id and the event. It runs on the session's
/// server thread; an exception it throws is logged and the session goes on.
using WebSocketServerCallBack = void (*)(long sessionId, const WebsocketRecv& recv);

/// The server calls. Every int call reports through its result:
///
/// | result | meaning |
/// |---|---|
/// | 0 | success; also a stop of a handle or address that runs no server |
/// | 1 | start failed (address not numeric, port in use, key taken) or argument refused |
/// | 2 | the session id is not (or no longer) registered |
/// | 3 | the server handle is not registered |
/// | 4 | the certificate or private key cannot be loaded |
/// | 5 | the reply, bytes or message were not written (also: no request waiting, server stopping) |
/// | 6 | the HTTPS listener is not open, or the WebSocket session is not open |
/// | 7 | a TLS WebSocket close timed out |
/// | other | a synchronous reply whose write failed: the write's error number (10054 reset...) |
///
/// Handles and session ids are longs from 1 to 65536; a stopped server's handle is given again
/// soon. Calls may be made from any thread, the callbacks included.
///
/// Each request takes one answer: the first reply call (ordinary, raw bytes, or the first piece
/// of a big or chunked reply) answers it; until the connection's next request has been read,
/// every other reply call writes nothing and gives 5 (and logs "not read, don't write"), but for
/// the next pieces of that big reply, or of that chunked reply up to its last chunk. A request
/// that the library answers itself, and a connection that became a WebSocket session, take no
/// answer from the host.
///
/// A reply call made on a server thread (in a callback) for a session of another server thread
/// never waits for that thread: while the session waits for its answer, the call writes the
/// reply on the calling thread (within the 60 s bound on a write without progress, and until
/// the server stops), with the results a host thread gets; while the session's connection is
/// busy it hands the reply over and returns 0 at once, and a write that fails later closes the
/// connection and is logged.
class VESKNET_API CHttpServer {
public:
    /// Starts a plain HTTP server on a numeric IPv4 or IPv6 address and writes its handle: 0, 1
    /// or 3. The callback is recorded under the text "ip:port" exactly as written. Every
    /// connection that ends while it waits for a request, the client's normal close included,
    /// logs an ERROR line "exec read failed, error: ..." (see the file notes); it is no fault.
    static int StartHttpServer(long& handle, const std::string& ip, unsigned short port, HttpServerCallBack callback);
    /// The same with the read mode chosen: bigBody true starts the server in big-body mode (see
    /// the file notes and HttpServerRecv::status); false is the call above.
    static int StartHttpServer(long& handle, const std::string& ip, unsigned short port, HttpServerCallBack callback,
                               bool bigBody);
    /// Starts an HTTPS server: the same sessions, records and replies as a plain server, over
    /// TLS 1.2 or later. settings.certFile and settings.keyFile name PEM files (the key may be
    /// encrypted: its pass phrase is "plum" unless the environment variable
    /// VESKNET_SERVER_KEY_PASSPHRASE, read once, sets another). 0; 1 for an address that is not
    /// numeric, a port that cannot be bound or a server already running on it; 4 when the
    /// certificate or the key cannot be loaded (an ERROR line says why); 6 when the listening
    /// socket is not open after its set-up. A client that does not complete the TLS handshake
    /// within 15 seconds is closed.
    static int StartHttpsServer(long& handle, const std::string& ip, unsigned short port, const HttpsServer& settings,
                                HttpServerCallBack callback);
    /// Stops the server: no further request reaches the host, waiting reply calls return 5, its
    /// connections are closed and its threads end. From a host thread it returns when they have
    /// ended (the port is free again); from inside one of the server's callbacks it returns at
    /// once. 0, also for a handle that is not registered.
    static int StopServer(long handle);
    /// Records the WebSocket callback for that server (reaches sessions made afterwards): 0 or 3.
    static int SetWebSocketServerCallBack(long handle, WebSocketServerCallBack callback);
    /// The WebSocket keep-alive of the process: a check and a ping pingInterval seconds after
    /// the last (default 5); a session ends when maxPingFailures checks in a row find a ping
    /// unanswered, with no ping written and no ping, pong or close frame from the client between
    /// them (default 3: so with 1 one unanswered ping ends it, with more only pings that cannot
    /// be written do; see the file notes). 1 for a value below 1.
    static int SetWebSocketServerPingInfo(int pingInterval, int maxPingFailures);
    /// The handle of the server a session belongs to (sessionType 1 HTTP, 2 WebSocket): 0, or 1
    /// when the type, the session or the server is unknown (handle then untouched).
    static int GetHandleBySession(long& handle, long sessionId, int sessionType);

    /// An ordinary reply of @p length bytes of @p body (copied; the caller keeps both) to the
    /// session's request, written in the background: 0 once handed over (or written from inside
    /// the callback), 2, or 5 (also when no request waits for an answer). A write that fails
    /// later closes the connection and is only logged.
    /// Whether the connection stays open follows the request (keep-alive, HTTP version).
    static int HttpServerAsyncSend(long sessionId, const HttpResponse& response, unsigned long length,
                                   const char* body);
    /// The same, but it returns when the reply has been written: 0, 2, 5 (also when no request
    /// waits for an answer), or the write's error number. Meant for a thread of the host's own;
    /// from inside the session's callback it writes at once, and from a callback of another
    /// server thread as the class notes say.
    static int HttpServerSyncSend(long sessionId, const HttpResponse& response, unsigned long length, const char* body);
    /// One piece of a streamed reply whose body is @p total bytes long: the first call sends the
    /// header with that length, every call writes its piece, blocking. 0, 2 or 5 (also when no
    /// request waits and no big reply is under way). The connection reads no further request;
    /// end it with CloseHttpLink().
    static int HttpServerSyncSendBigRsp(long sessionId, const HttpResponse& response, unsigned long length,
                                        const char* data, unsigned long long total);
    /// One chunk of a chunked reply (status 200; note the length before the data); @p last ends
    /// it. A piece without data writes no chunk (the first call still sends the header). 0, 2 or
    /// 5 (also when no request waits and no chunked reply is under way, or after the last chunk).
    /// The connection reads no further request; end it with CloseHttpLink().
    static int HttpServerSyncChunkRsp(long sessionId, unsigned long length, const char* data, bool last);
    /// Writes @p length bytes exactly as given (a whole response of the host's making), blocking:
    /// 0, 2 or 5 (also when no request waits for an answer). The next request is read afterwards.
    static int HttpServerResponseTransmission(long sessionId, const char* data, unsigned long length);
    /// Closes the connection and releases the session id: 0 or 2.
    static int CloseHttpLink(long sessionId);

    /// Writes one WebSocket message (WsMsgText or WsMsgBinary; the data is copied; the last
    /// argument is not read) on a server-side WebSocket session. The write runs on the session's
    /// server thread. From a thread of the host's own the call waits for it at most one
    /// keep-alive interval. From one of a server's threads (inside any callback, for this
    /// session or another) it queues the message and returns 0 without waiting; a write that
    /// fails later is logged and ends the session (WsMsgClosed). 0 written (or queued); 1 another
    /// type on a plain session; 2 unknown id; 5 the write failed, did not finish within the
    /// interval (the message may still leave), more than 64 MiB of sends are already queued for a
    /// peer that does not read, the server is stopping, or (on a TLS session) another type; 6 the
    /// session is not open (its handshake has not completed, or it is ending).
    static int SendWebSocketMsg(long sessionId, WebsocketMsgtype type, const char* data, unsigned long length,
                                bool unused);
    /// Closes a server-side WebSocket session and releases its ids; no WsMsgClosed follows. A
    /// plain session's connection just ends; a TLS session sends a close frame, and a thread of
    /// the host's own waits at most one keep-alive interval for the answer (from a server's
    /// thread the call returns at once, and the connection is closed at the latest one interval
    /// later). 0 (also for an id not registered), or 7 when a TLS session's close was not
    /// answered within the interval (the connection is closed).
    static int CloseWebSocket(long sessionId);
    /// The peer address of a WebSocket session; @p ip unchanged for an unknown id.
    static void GetWebSocketClientIp(std::string& ip, long sessionId);
    /// The server address and port of a WebSocket session; both unchanged for an unknown id.
    static void GetWebSocketLocalEndpoint(std::string& ip, unsigned short& port, long sessionId);
};

/// @name Free functions
/// Address-and-port forms of the start, stop and callback calls (they report no handle; the
/// callback setter always gives 0 and waits for a server of that address), and the per-session
/// calls, which do what the CHttpServer calls of the same name do.
/// @{
VESKNET_API int StartHttpServer(const std::string& ip, unsigned short port, HttpServerCallBack callback);
VESKNET_API int StartHttpsServer(const std::string& ip, unsigned short port, const HttpsServer& settings,
                                 HttpServerCallBack callback);
VESKNET_API int StopServer(const std::string& ip, unsigned short port);
VESKNET_API int SetWebSocketServerCallBack(const std::string& ip, unsigned short port,
                                           WebSocketServerCallBack callback);
VESKNET_API int HttpServerAsyncSend(long sessionId, const HttpResponse& response, unsigned long length,
                                    const char* body);
VESKNET_API int HttpServerSyncSend(long sessionId, const HttpResponse& response, unsigned long length,
                                   const char* body);
VESKNET_API int CloseHttpLink(long sessionId);
VESKNET_API int SendWebSocketMsg(long sessionId, WebsocketMsgtype type, const char* data, unsigned long length,
                                 bool unused);
VESKNET_API int CloseWebSocket(long sessionId);
VESKNET_API void GetWebSocketClientIp(std::string& ip, long sessionId);
VESKNET_API void GetWebSocketLocalEndpoint(std::string& ip, unsigned short& port, long sessionId);
/// @}

}  // namespace Vesk::Net
