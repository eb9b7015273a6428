#pragma once

/// @file
/// Synchronous TCP: a blocking client call and small servers that speak the library's own framed
/// messages.
///
/// A frame is a 32-byte header (the bytes 0x11 0x22 0x33 0x44, the total length of header and
/// data as a big-endian 32-bit number, a type byte, the byte 0x01, zero padding), then the data.
/// Diagnostics of this part go to standard output, not to the library's log: most lines are the
/// function's name and a fixed number followed by the text. A server writes one such line for
/// every chunk it receives, with the received bytes as they are (see SyncTcpStartServer()).

#include <cstddef>
#include <cstdint>
#include <string>

#include "VeskNet/Export.h"

namespace Vesk::Net {

/// A decoded frame header: the data length, the type and the flag byte. bodyLength -1: no header
/// taken yet.
struct VESKNET_API SyncTcpHead {
    std::int32_t bodyLength = -1;
    std::uint8_t type = 0;
    std::uint8_t flag = 1;
    std::uint8_t reserved[22] = {};
};

/// The request of SyncTcpClientSend(); only the low-order byte of type travels.
struct VESKNET_API SyncTcpClientSendInfo {
    std::int32_t type = 0;
    std::string data;
    char reserved[16] = {};
};

/// The reply of SyncTcpClientSend(); data is set only when the call returns 0.
struct VESKNET_API SyncTcpClientReplyInfo {
    std::string data;
};

/// Where and how long SyncTcpClientSend() may wait, in milliseconds. ip is a numeric address or a
/// host name (its first address is used). A sendTimeout or recvTimeout of 0 or below waits without
/// a limit; a connectTimeout of 0 or below does not wait for the connect (10035 unless it
/// completes at once).
struct VESKNET_API TcpClientConnectParam {
    std::string ip;
    std::uint16_t port = 0;
    std::int32_t connectTimeout = 0;
    std::int32_t sendTimeout = 0;
    std::int32_t recvTimeout = 0;
    char reserved[16] = {};
};

/// One request as the server callback sees it; it belongs to the library and is valid only during
/// the callback.
struct VESKNET_API SyncTcpServerRecv {
    SyncTcpHead head;
    std::string data;
    char reserved[16] = {};
};

/// The reply the server callback fills in; it is written when the callback returns. A type left
/// at -1 travels as 0xFF.
struct VESKNET_API SyncTcpServerReply {
    std::int32_t type = -1;
    std::string data;
    char reserved[16] = {};
};

/// The server callback: @p handle of the server, the reply to fill in, the request, and the
/// @p user pointer given to SyncTcpStartServer(). It runs on one of the server's four I/O threads,
/// for one request of a connection at a time (callbacks of different connections may run at the
/// same time); a long callback holds up that thread's other connections. An exception it throws
/// ends only its connection.
using SyncTcpServerCallBack = void (*)(long handle, SyncTcpServerReply& reply, const SyncTcpServerRecv& request,
                                       void* user);

/// One connect-send-receive exchange on the calling thread, on a connection of its own that is
/// closed (reset) afterwards; blocks until the reply frame has been read or a limit passed.
///
/// | result | meaning |
/// |---|---|
/// | 0 | the reply's data is in reply.data |
/// | -3 | no reply within recvTimeout |
/// | -4 | the reply's header is not a valid frame header |
/// | -6 | an exception (see standard output), or data of 2^31 - 32 bytes or more |
/// | -9 | the name has no address |
/// | 10035 | the connect did not complete within connectTimeout |
/// | other | the Windows error number of the step that failed (below) |
///
/// Error numbers: 10061 connection refused, 10060 timed out, 10054 reset by the server, 2 the
/// server closed the connection, 11001 host not found; a Linux error without a Windows number
/// keeps its errno value with the bit 0x20000000 set.
VESKNET_API int SyncTcpClientSend(SyncTcpClientReplyInfo& reply, const SyncTcpClientSendInfo& request,
                                  const TcpClientConnectParam& param);

/// Starts a server on a numeric IPv4 address with four threads; returns its handle (1, 2, 3 ...
/// in the order of successful starts) or -6 (address not numeric IPv4, port in use...). Frames
/// are read one after another however TCP splits or joins them; the @p callback answers each.
/// A connection's next frame is read once its reply has been written; a reply its peer does not
/// read waits without holding a thread. A frame begun, or a reply, that makes no progress for
/// 60 s ends its connection (the reply's by a reset); a connection idle between frames stays.
/// Out of descriptors, the server waits 100 ms between attempts to accept. Every chunk a
/// connection receives (at most 2048 bytes) is written to STANDARD OUTPUT as
/// "Vesk::Net::CSyncTcpServer::OnReceive134, receive socket data:" and the bytes as they came,
/// binary ones too; a chunk of more than 256 bytes shows its first 256 and " ... (N bytes)".
VESKNET_API long SyncTcpStartServer(const std::string& ip, unsigned short port, SyncTcpServerCallBack callback,
                                    void* user);

/// Stops a server, closes its listener and connections and joins its threads: 0, or -7 for an
/// unknown handle. May be called from inside that server's callback (it then returns at once and
/// the server ends after the callback).
VESKNET_API int SyncTcpStopServer(long handle);

// The records cross the library's boundary: their layout is fixed.
static_assert(sizeof(std::string) == 32, "records assume a 32-byte std::string");
static_assert(offsetof(SyncTcpHead, bodyLength) == 0 && offsetof(SyncTcpHead, type) == 4 &&
                  offsetof(SyncTcpHead, flag) == 5 && offsetof(SyncTcpHead, reserved) == 6 && sizeof(SyncTcpHead) == 28,
              "SyncTcpHead layout");
static_assert(offsetof(SyncTcpClientSendInfo, type) == 0 && offsetof(SyncTcpClientSendInfo, data) == 8 &&
                  offsetof(SyncTcpClientSendInfo, reserved) == 40 && sizeof(SyncTcpClientSendInfo) == 56,
              "SyncTcpClientSendInfo layout");
static_assert(offsetof(SyncTcpClientReplyInfo, data) == 0 && sizeof(SyncTcpClientReplyInfo) == 32,
              "SyncTcpClientReplyInfo layout");
static_assert(offsetof(TcpClientConnectParam, ip) == 0 && offsetof(TcpClientConnectParam, port) == 32 &&
                  offsetof(TcpClientConnectParam, connectTimeout) == 36 &&
                  offsetof(TcpClientConnectParam, sendTimeout) == 40 &&
                  offsetof(TcpClientConnectParam, recvTimeout) == 44 &&
                  offsetof(TcpClientConnectParam, reserved) == 48 && sizeof(TcpClientConnectParam) == 64,
              "TcpClientConnectParam layout");
static_assert(offsetof(SyncTcpServerRecv, head) == 0 && offsetof(SyncTcpServerRecv, data) == 32 &&
                  offsetof(SyncTcpServerRecv, reserved) == 64 && sizeof(SyncTcpServerRecv) == 80,
              "SyncTcpServerRecv layout");
static_assert(offsetof(SyncTcpServerReply, type) == 0 && offsetof(SyncTcpServerReply, data) == 8 &&
                  offsetof(SyncTcpServerReply, reserved) == 40 && sizeof(SyncTcpServerReply) == 56,
              "SyncTcpServerReply layout");

}  // namespace Vesk::Net
