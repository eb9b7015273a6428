#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <memory>
#include <string>

#include "Http/Client/HttpClient/HttpClientMessages.h"
#include "Http/Client/HttpClient/TimedSocket.h"
#include "VeskNet/HttpClient.h"
#include "VeskNet/URL.h"

namespace Vesk::Net {

// A client connection of one HttpClient to one endpoint: connects when it has no socket,
// bounds the connect by a deadline, writes the whole request and reads the whole response.
// The plain and TLS twins differ only in their stream and their opening steps.
class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
public:
    explicit ClientConnection(std::shared_ptr<boost::asio::io_context> context);
    virtual ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // One exchange; retry is an in-out flag telling the owner whether a failure may be
    // repeated on a new connection. The response is written only on success.
    virtual bool Send(const CHttpClientRequestPrivate& request, CHttpClientResponsePrivate* response, bool* retry,
                      HttpClient::Error* error) = 0;
    // Closes an open socket; a clean close ends the connection's life.
    virtual void Close() = 0;
    // Whether the open socket has received anything since the last response was read: bytes
    // nobody asked for (a stray response) or the peer's end. Such a connection is not reused:
    // the next request would take those bytes for its answer. May consume what it finds.
    virtual bool HoldsUnreadInput() = 0;

    bool IsAlive() const { return alive_; }
    const URL& endpoint() const { return endpoint_; }
    void SetBigResponse(bool enabled, const BigResponseCallback& callback) {
        big_response_ = enabled;
        callback_ = callback;
    }

    friend void SaveEndpoint(ClientConnection& connection, const URL& url);
    friend bool IsSameEndpoint(const ClientConnection& connection, const URL& url);

protected:
    // Resolves the request's host and connects the socket within the connect time-out.
    bool OpenSocket(const CHttpClientRequestPrivate& request, TimedSocket& socket, HttpClient::Error* error);
    // Closes a socket kept for another endpoint; true when the exchange must open a new one
    // (retry then starts false: a failure on a fresh connection is never repeated).
    bool NeedsNewSocket(boost::asio::ip::tcp::socket& socket, const URL& url, bool* retry);
    // The shared close: only the TCP socket, no shutdown.
    void CloseSocket(boost::asio::ip::tcp::socket& socket) noexcept;
    // The catch handlers of an exchange: close first, log, map. Called inside a catch block.
    bool OnSendException(const char* function, HttpClient::Error* error) noexcept;

    // Writes the request and reads the response (whole, or streamed to the big-response
    // callback) over an opened stream.
    struct ExchangeTexts {
        const char* function;
        const char* write_failed;
        const char* read_failed;
    };
    template <class Stream>
    bool Exchange(Stream& stream, const CHttpClientRequestPrivate& request, CHttpClientResponsePrivate* response,
                  bool fresh, bool* retry, HttpClient::Error* error, const ExchangeTexts& texts);
    template <class Stream>
    bool ReadBigResponse(Stream& stream, boost::beast::flat_buffer& buffer, HttpClient::Error* error,
                         const char* function);

    std::shared_ptr<boost::asio::io_context> context_;
    URL endpoint_;
    bool alive_ = true;
    bool big_response_ = false;
    BigResponseCallback callback_;
};

// Records schema, host and effective port of a successful connect.
void SaveEndpoint(ClientConnection& connection, const URL& url);
// Schema and host byte-equal and the effective ports equal; an empty endpoint matches nothing.
bool IsSameEndpoint(const ClientConnection& connection, const URL& url);

// Values from 1 to 600000 as given, anything else 15000; sets SO_SNDTIMEO/SO_RCVTIMEO and
// the socket's own wait limits.
void SetSocketTimeouts(TimedSocket& socket, int send_ms, int receive_ms);
int BoundSocketTimeout(int ms);

}  // namespace Vesk::Net
