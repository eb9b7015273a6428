#pragma once

#include <memory>
#include <mutex>

#include "Http/Client/HttpClient/ClientConnection.h"
#include "Http/Client/HttpClient/HttpClientMessages.h"
#include "VeskNet/HttpClient.h"

namespace Vesk::Net {

// The state behind one HttpClient: the kept connection and the lock of its exchanges.
class CHttpClientPrivate {
public:
    CHttpClientPrivate() = default;
    CHttpClientPrivate(bool big_response, BigResponseCallback callback)
        : big_response_(big_response), callback_(std::move(callback)) {}
    ~CHttpClientPrivate();

    // Chooses or makes the connection and runs the exchange, once more on a new connection
    // when a reused one turns out to be stale.
    bool Send(const CHttpClientRequestPrivate& request, CHttpClientResponsePrivate* response, HttpClient::Error* error);

    // For tests: the kept connection.
    std::shared_ptr<ClientConnection> connection() const { return connection_; }

private:
    bool SendLocked(const CHttpClientRequestPrivate& request, CHttpClientResponsePrivate* response,
                    HttpClient::Error* error);
    // Drops a kept connection that the request may not use.
    void DropUnfitConnection(const CHttpClientRequestPrivate& request);

    std::shared_ptr<ClientConnection> connection_;
    std::mutex mutex_;
    bool big_response_ = false;
    BigResponseCallback callback_;
};

// The checks of SendRequest before the exchange: private parts, URL, request validity.
bool CheckedSend(CHttpClientPrivate& client, const CHttpClientRequest& request, CHttpClientResponse* response,
                 HttpClient::Error* error);

}  // namespace Vesk::Net
