#pragma once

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

// One HTTP request: method, URL, header fields, body, time-outs and certificate checks.
class VESKNET_API CHttpClientRequest {
public:
    // Fields "Host" and "User-Agent"; the target is the URL's path and query.
    CHttpClientRequest(const std::string& method, const URL& url);
    // Only "User-Agent"; SetURL is needed before the request can be sent.
    CHttpClientRequest();
    ~CHttpClientRequest();
    CHttpClientRequest(const CHttpClientRequest&) = delete;
    CHttpClientRequest& operator=(const CHttpClientRequest&) = delete;

    // "GET", "POST", "PUT" or "DELETE" (case counts); anything else is sent as GET.
    void SetMethod(const std::string& method);
    void SetURL(const URL& url);
    void SetContentType(const std::string& type);
    // Replaces every field of that name (in any case) by one field at the end of the list.
    void AddHeaderField(const std::string& name, const std::string& value);
    bool IsHeaderExist(const std::string& name) const;
    // The body; also sets or removes "Content-Length" as the method and body ask.
    void SetData(const std::string& data);
    void SetConnectionTimeout(int ms);
    void SetSendTimeout(int ms);
    void SetReceiveTimeout(int ms);
    // Verify the server certificate (and its name) on TLS connections.
    void EnableCertVerify();
    // A PEM file of trusted roots; without one the system stores are used. False when empty.
    bool SetRootCertPath(const std::string& path);

private:
    friend struct HttpClientAccess;
    CHttpClientRequestPrivate* d_;
};

// The status, header fields and body of a received response.
class VESKNET_API CHttpClientResponse {
public:
    CHttpClientResponse();
    ~CHttpClientResponse();
    CHttpClientResponse(const CHttpClientResponse&) = delete;
    CHttpClientResponse& operator=(const CHttpClientResponse&) = delete;

    int GetStatusCode() const;
    bool IsHeaderExist(const std::string& name) const;
    // The first field of that name; value may be null.
    bool GetHeaderField(const std::string& name, std::string* value) const;
    bool GetHeaderField(std::string& value, const std::string& name) const;
    // Adds every field not yet in the map (the map is not cleared).
    void GetAllHeaders(std::map<std::string, std::string>& headers) const;
    // The number of body bytes held.
    std::uint64_t GetContentLength() const;
    bool GetResponseData(std::string* data) const;

private:
    friend struct HttpClientAccess;
    CHttpClientResponsePrivate* d_;
};

// A synchronous HTTP/HTTPS client that keeps one connection for reuse.
class VESKNET_API HttpClient {
public:
    // {0, 0} is success; module 1 holds the library's own codes (-1 exception, -2 invalid
    // input, -3 connect deadline passed, -5 time-out, -6 TLS stream failure, -7 certificate
    // verification failed), module 2 a failure to set the TLS server name, module 3 the value
    // of any other error.
    struct Error {
        std::int32_t module = 0;
        std::int32_t code = 0;
    };
    using BigResponseHandler = std::function<void(const CHttpClientResponse&, const char*, std::uint32_t, Error, bool)>;

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Interim 1xx responses are read past to the final one; "101 Switching Protocols" is
    // returned as the response and ends the connection.
    bool SendRequest(const CHttpClientRequest& request, CHttpClientResponse* response, Error* error);
    // One exchange on a connection of its own.
    static bool Send(const CHttpClientRequest& request, CHttpClientResponse* response, Error* error);
    // Hands the body to the callback in pieces of 1 MiB (the response must carry
    // "Content-Length"); true when the whole body was handed over. A response that cannot be
    // streamed (chunked {3, 20}, without a length {3, 19}, "101" {3, 15}) gets one call with
    // that error, and false.
    static bool SendForBigRsp(const CHttpClientRequest& request, BigResponseHandler callback);
    // Appends the response as HTTP/1.x text.
    static bool TransferResponse2Str(std::string& out, const CHttpClientResponse& response);

private:
    CHttpClientPrivate* d_;
};

// Called with the response (status and fields, empty body), the next bytes (followed by a
// zero byte; null with length 0 when a call carries none), the result so far and whether
// this is the last call of the exchange.
using BigResponseCallback = HttpClient::BigResponseHandler;

// "HttpClient::Error(module=M, code=C)"
VESKNET_API std::ostream& operator<<(std::ostream& os, const HttpClient::Error& error);

}  // namespace Vesk::Net
