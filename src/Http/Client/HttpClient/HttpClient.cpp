#include "VeskNet/HttpClient.h"

#include <exception>

#include "Http/Client/HttpClient/HttpClientError.h"
#include "Http/Client/HttpClient/HttpClientPrivate.h"
#include "log/LogLine.h"

namespace Vesk::Net {

namespace {
// The request checks shared by every sending call; they log under SendRequest's name.
bool CheckRequest(const CHttpClientRequest& request, CHttpClientResponse* response, HttpClient::Error* error,
                  const char* function) {
    const CHttpClientRequestPrivate* request_private = HttpClientAccess::Of(request);
    if (request_private == nullptr || HttpClientAccess::Of(response) == nullptr) {
        SetError(error, kHttpClientInvalidInput);
        return false;
    }
    const URL& url = request_private->url;
    if (url.GetSchema().empty() || url.GetHost().empty()) {
        LogLine(ERROR, __FILE__, __LINE__, function) << "invalid url";
        SetError(error, kHttpClientInvalidInput);
        return false;
    }
    if (const char* reason = InvalidRequestReason(*request_private)) {
        LogLine(ERROR, __FILE__, __LINE__, function) << "invalid request, " << reason;
        SetError(error, kHttpClientInvalidInput);
        return false;
    }
    return true;
}
}  // namespace

bool CheckedSend(CHttpClientPrivate& client, const CHttpClientRequest& request, CHttpClientResponse* response,
                 HttpClient::Error* error) {
    return client.Send(*HttpClientAccess::Of(request), HttpClientAccess::Of(response), error);
}

HttpClient::HttpClient() : d_(new CHttpClientPrivate) {}

HttpClient::~HttpClient() { delete d_; }

bool HttpClient::SendRequest(const CHttpClientRequest& request, CHttpClientResponse* response, Error* error) {
    try {
        if (!CheckRequest(request, response, error, VESK_FUNCTION_NAME)) return false;
        return CheckedSend(*d_, request, response, error);
    } catch (...) {
        // Only allocation failures can come here; nothing leaves an exported call.
        SetError(error, kHttpClientException);
        return false;
    }
}

bool HttpClient::Send(const CHttpClientRequest& request, CHttpClientResponse* response, Error* error) {
    try {
        HttpClient client;
        return client.SendRequest(request, response, error);
    } catch (...) {
        SetError(error, kHttpClientException);
        return false;
    }
}

bool HttpClient::SendForBigRsp(const CHttpClientRequest& request, BigResponseHandler callback) {
    try {
        Error error = kHttpClientOk;
        if (!callback) {
            VESK_LOG(ERROR) << "Send msg for big response, callback is null.";
            return false;
        }
        CHttpClientPrivate client(true, std::move(callback));
        CHttpClientResponse response;
        static const char* const send_request_name = "Vesk::Net::HttpClient::SendRequest";
        if (!CheckRequest(request, &response, &error, send_request_name)) return false;
        return CheckedSend(client, request, &response, &error);
    } catch (...) {
        return false;
    }
}

}  // namespace Vesk::Net
