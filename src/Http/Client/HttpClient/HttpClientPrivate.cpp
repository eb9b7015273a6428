#include "Http/Client/HttpClient/HttpClientPrivate.h"

#include <boost/asio/io_context.hpp>

#include <exception>

#include "Http/Client/HttpClient/HttpClientConnection.h"
#include "Http/Client/HttpClient/HttpClientError.h"
#include "Http/Client/HttpClient/HttpsClientConnection.h"
#include "log/LogLine.h"

namespace Vesk::Net {

CHttpClientPrivate::~CHttpClientPrivate() {
    std::lock_guard<std::mutex> lock(mutex_);
    connection_.reset();
}

namespace {
// A request that asks for verification travels only over a connection verified that way.
bool VerifiedAsAsked(const ClientConnection& connection, const CHttpClientRequestPrivate& request) {
    if (!request.verify) return true;
    const auto* tls = dynamic_cast<const HttpsClientConnection*>(&connection);
    if (tls == nullptr) return true;
    return tls->opened_verified() && tls->opened_root_cert_path() == request.root_cert_path &&
           tls->opened_server_host() == ServerHostOf(request);
}
}  // namespace

void CHttpClientPrivate::DropUnfitConnection(const CHttpClientRequestPrivate& request) {
    if (!connection_) return;
    if (!IsSameEndpoint(*connection_, request.url) || !VerifiedAsAsked(*connection_, request)) {
        connection_.reset();
        return;
    }
    if (connection_->IsAlive() && connection_->HoldsUnreadInput()) {
        VESK_LOG(VERBOSE) << "kept connection holds unread data or was ended by the server, connecting anew";
        connection_.reset();
    }
}

bool CHttpClientPrivate::SendLocked(const CHttpClientRequestPrivate& request, CHttpClientResponsePrivate* response,
                                    HttpClient::Error* error) {
    DropUnfitConnection(request);
    bool retry = true;
    bool created = false;
    for (;;) {
        if (!connection_ || !connection_->IsAlive()) {
            connection_.reset();
            auto context = std::make_shared<boost::asio::io_context>(1);
            const std::string schema = request.url.GetSchema();
            if (schema == "http") {
                connection_ = std::make_shared<HttpClientConnection>(context);
            } else if (schema == "https") {
                connection_ = std::make_shared<HttpsClientConnection>(context);
            }
            retry = false;
            created = true;
        }
        if (!connection_) {
            SetError(error, kHttpClientInvalidInput);
            return false;
        }
        connection_->SetBigResponse(big_response_, callback_);
        const bool ok = connection_->Send(request, response, &retry, error);
        if (!ok) connection_->Close();
        if (created) retry = false;
        if (ok || !retry) return ok;
    }
}

bool CHttpClientPrivate::Send(const CHttpClientRequestPrivate& request, CHttpClientResponsePrivate* response,
                              HttpClient::Error* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        return SendLocked(request, response, error);
    } catch (const boost::system::system_error& e) {
        VESK_LOG(VERBOSE) << "Raise Exception: " << e.code();
        SetError(error, ToHttpClientError(e.code()));
    } catch (const std::exception& e) {
        VESK_LOG(VERBOSE) << "Raise Exception: " << e.what();
        SetError(error, kHttpClientException);
    } catch (...) {
        VESK_LOG(ERROR) << "Raise Exception, unkow exception ";
        SetError(error, kHttpClientException);
    }
    return false;
}

}  // namespace Vesk::Net
