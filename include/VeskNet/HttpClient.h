#pragma once

/// @file
/// Synchronous HTTP/1.1 and HTTPS requests.
///
/// Every call runs on the caller's thread and blocks until the exchange has ended: a request is
/// written whole and its response read whole (or streamed to a callback, SendForBigRsp()). One
/// HttpClient keeps one connection for reuse and serialises its exchanges with a mutex, so it
/// may be shared by threads; requests and responses belong to one thread at a time.
///
/// Log lines of failed exchanges go to the library's log (see the README, "Logs"); while a
/// certificate is verified, three lines per certificate go to standard output:
/// "Verifying " and the subject, "preverified:" 1 or 0, "depth:" and its depth in the chain.

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>

#include "VeskNet/Export.h"
#include "VeskNet/URL.h"

namespace Vesk::Net {

class CHttpClientRequestPrivate;
class CHttpClientResponsePrivate;
class CHttpClientPrivate;
struct HttpClientAccess;

/// One HTTP request: method, URL, header fields, body, time-outs and certificate checks.
///
/// A request sends "Host" (from the URL, an IPv6 host in brackets, the port when it is not the
/// schema's default) and "User-Agent: Boost.Beast/167" unless the host replaces them. The
/// request is copied onto the wire at each send; it may be sent again.
class VESKNET_API CHttpClientRequest {
public:
    /// A request for @p url: the target is the URL's path and query (URL::GetContent()). See
    /// SetMethod() for the methods.
    CHttpClientRequest(const std::string& method, const URL& url);
    /// Only "User-Agent" and no method; SetURL() is needed before it is sent, and SetMethod()
    /// too (without it the request line starts with an empty method, which servers refuse).
    CHttpClientRequest();
    ~CHttpClientRequest();
    CHttpClientRequest(const CHttpClientRequest&) = delete;
    CHttpClientRequest& operator=(const CHttpClientRequest&) = delete;

    /// "GET", "POST", "PUT" or "DELETE", case counting. ANY OTHER METHOD IS SENT AS GET ("HEAD",
    /// "PATCH", a lower-case "post"...).
    void SetMethod(const std::string& method);
    /// Sets the endpoint, the "Host" field and the target.
    void SetURL(const URL& url);
    /// The "Content-Type" field.
    void SetContentType(const std::string& type);
    /// Replaces every field of that name (in any case) by one field at the end of the list. A
    /// field the request cannot hold (more than about 64 KB) is logged and makes the next send
    /// fail with {1, -2} until the field is set again.
    void AddHeaderField(const std::string& name, const std::string& value);
    /// True when a field of that name (in any case) is present.
    bool IsHeaderExist(const std::string& name) const;
    /// The body (copied). Also sets "Content-Length" for POST and PUT, and for GET and DELETE
    /// when the body is not empty; an empty body on GET or DELETE removes it.
    void SetData(const std::string& data);
    /// Milliseconds the TCP connect may take (default 15000; 0 or below: the deadline has passed
    /// at once, {1, -3}).
    void SetConnectionTimeout(int ms);
    /// Milliseconds one socket write or read may wait (default 15000; values outside 1 to 600000
    /// mean 15000). Passing it gives {1, -5}.
    void SetSendTimeout(int ms);
    void SetReceiveTimeout(int ms);
    /// Verify the server certificate and its name on TLS connections. VERIFICATION IS OFF UNLESS
    /// THIS IS CALLED: without it any certificate is accepted, even when SetRootCertPath() was
    /// given. While a certificate is verified, three lines per certificate go to STANDARD OUTPUT
    /// (not the log): "Verifying " and its subject, "preverified:" 1 or 0, "depth:" and its depth.
    void EnableCertVerify();
    /// A PEM file of trusted roots for the verification; without one the system trust store is
    /// used (SSL_CERT_FILE and SSL_CERT_DIR, else OpenSSL's default paths). False, and nothing
    /// changed, for an empty path; the file is read only at the send, where an unreadable file
    /// fails the exchange ({3, -2147483646} for a missing file: OpenSSL's system error 2).
    bool SetRootCertPath(const std::string& path);

private:
    friend struct HttpClientAccess;
    CHttpClientRequestPrivate* d_;
};

/// The status, header fields and body of a received response.
///
/// A failed exchange does not write the response: a response that was never filled reads
/// status 200, no fields and an empty body, so test the result of the send, not the status.
class VESKNET_API CHttpClientResponse {
public:
    CHttpClientResponse();
    ~CHttpClientResponse();
    CHttpClientResponse(const CHttpClientResponse&) = delete;
    CHttpClientResponse& operator=(const CHttpClientResponse&) = delete;

    /// The status as received; 200 for a response that was never filled.
    int GetStatusCode() const;
    /// True when a field of that name (in any case) was received.
    bool IsHeaderExist(const std::string& name) const;
    /// The first field of that name (in any case): true and @p value (which may be null) set;
    /// false and nothing written when there is none.
    bool GetHeaderField(const std::string& name, std::string* value) const;
    bool GetHeaderField(std::string& value, const std::string& name) const;
    /// Adds every field whose exact name is not yet a key of the map (the map is not cleared;
    /// names that differ in case become separate keys; of two alike the first received wins).
    void GetAllHeaders(std::map<std::string, std::string>& headers) const;
    /// The number of body bytes held (not the "Content-Length" value).
    std::uint64_t GetContentLength() const;
    /// Copies the body into @p data; false when @p data is null.
    bool GetResponseData(std::string* data) const;

private:
    friend struct HttpClientAccess;
    CHttpClientResponsePrivate* d_;
};

/// A synchronous HTTP/HTTPS client that keeps one connection for reuse.
///
/// A request to the same schema, host and effective port reuses the kept connection; another
/// endpoint (or a verified request on a connection that was not opened with the same
/// verification: CA file and server name) opens a new one. So does a kept connection that has
/// received anything since its last response (bytes nobody asked for, or the server's end, also
/// inside TLS): it is closed first, so that such bytes are never taken for the next answer.
/// When the request's write on a reused connection fails, or the server ends or resets it
/// before the response, the request is sent once more on a new connection. Responses are
/// limited to 64 MiB of body and 8 KB of header; interim 1xx responses are read past.
class VESKNET_API HttpClient {
public:
    /// The result of an exchange: {0, 0} is success, otherwise @p module says where @p code comes
    /// from.
    ///
    /// | module | code | meaning |
    /// |---|---|---|
    /// | 0 | 0 | success |
    /// | 1 | -1 | an exception was caught (see the log) |
    /// | 1 | -2 | invalid input (below) |
    /// | 1 | -3 | the TCP connect did not complete within the connect time-out |
    /// | 1 | -5 | timed out (system error 10060): a socket write or read waited past its time-out |
    /// | 1 | -6 | TLS stream failure: the peer speaks no TLS, or cut the TLS stream short |
    /// | 1 | -7 | the server certificate failed verification (other root, expired, wrong name...) |
    /// | 2 | OpenSSL error | the TLS server name could not be set |
    /// | 3 | value | any other error, by its value alone, whatever its kind (below) |
    ///
    /// Invalid input: a URL without schema or host, a schema other than "http" and "https", a
    /// field or target the request could not hold, CR, LF or NUL in the target or in a field, a
    /// field name that is not a token.
    ///
    /// Module 3 carries system errors as Windows numbers: 10061 connection refused, 10054 reset by
    /// the peer, 10053 aborted (a system time-out is {1, -5}; a Linux error without a Windows
    /// number keeps its errno value with the bit 0x20000000 set). A host name that does not
    /// resolve gives {3, 3} (the networking library's "not found": no address to connect to). Errors of the HTTP
    /// reader keep their own values: 1 the server closed the connection before the response, 2 a
    /// body cut short, 8 a header over the limit (or more than 64 interim responses), 9 a body
    /// over 64 MiB. Errors of OpenSSL 3 are packed values (library << 23 | reason; system errors
    /// with the top bit set, so a missing CA file reads -2147483646). Most failures also log a
    /// line that names the error in words; a failed connect or name lookup logs none. A refused
    /// certificate ({1, -7} from the handshake) logs why after that line: the verification's
    /// reason ("certificate has expired", "hostname mismatch", "unable to get local issuer
    /// certificate"...), and the depth and subject of the certificate it concerns.
    struct Error {
        std::int32_t module = 0;
        std::int32_t code = 0;
    };
    /// See BigResponseCallback.
    using BigResponseHandler = std::function<void(const CHttpClientResponse&, const char*, std::uint32_t, Error, bool)>;

    HttpClient();
    /// Closes the kept connection.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    /// One exchange on the kept connection; blocks until the response has been read.
    /// @param request  the request; it is not changed and may be sent again.
    /// @param response written only on success (may not be null).
    /// @param error    the result (may be null): {0, 0} on success, else the table of Error.
    /// @return true on success. An HTTP error status (404, 500...) is a success of the exchange.
    /// Interim 1xx responses are read past to the final one; "101 Switching Protocols" is
    /// returned as the response and ends the connection.
    bool SendRequest(const CHttpClientRequest& request, CHttpClientResponse* response, Error* error);
    /// One exchange on a connection of its own, closed afterwards.
    static bool Send(const CHttpClientRequest& request, CHttpClientResponse* response, Error* error);
    /// Streams a large response body to @p callback in pieces of up to 1 MiB, on the caller's
    /// thread and inside this call, over a connection of its own; the body has no size limit.
    /// An empty callback gives false at once. The response must carry "Content-Length": one that
    /// cannot be streamed (chunked {3, 20},
    /// without a length {3, 19}, "101" {3, 15}) gets one call with that error, and false.
    /// Plain and TLS connections stream alike.
    /// @return true when the whole body was handed over.
    static bool SendForBigRsp(const CHttpClientRequest& request, BigResponseHandler callback);
    /// Appends the response to @p out as HTTP/1.x text (status line with the standard reason
    /// phrase, fields as received, body; a chunked response as one chunk). A response never
    /// filled gives "HTTP/1.1 200 OK" and an empty line. True; false only when the text cannot
    /// be made (no memory).
    static bool TransferResponse2Str(std::string& out, const CHttpClientResponse& response);

private:
    CHttpClientPrivate* d_;
};

/// The callback of HttpClient::SendForBigRsp(): called with the response (status and fields,
/// empty body), the next bytes of the body, their length, the result so far and whether this is
/// the last call of the exchange. The bytes belong to the library and are valid only during the
/// call (they are followed by a zero byte; null with length 0 when a call carries none). The
/// calls come in order, the last with the finished flag: one piece per 1 MiB while all goes
/// well; a failure after the request was written ends the sequence with one call carrying null
/// data and the error. Failures before that (connect, TLS, write) make no call at all. It runs
/// on the caller's thread, inside SendForBigRsp(); an exception it throws ends the exchange
/// (logged, false).
using BigResponseCallback = HttpClient::BigResponseHandler;

/// Writes "HttpClient::Error(module=M, code=C)".
VESKNET_API std::ostream& operator<<(std::ostream& os, const HttpClient::Error& error);

}  // namespace Vesk::Net
