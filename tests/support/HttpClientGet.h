#pragma once

#include <string>

#include "VeskNet/HttpClient.h"

namespace VeskTest {

// What one GET through an HttpClient gave back.
struct HttpGetResult {
    bool ok = false;
    Vesk::Net::HttpClient::Error error{7, 7};  // untouched unless the client wrote it
    int status = 0;
    std::string body;
};

inline HttpGetResult HttpGet(Vesk::Net::HttpClient& client, const std::string& url) {
    Vesk::Net::CHttpClientRequest request("GET", Vesk::Net::URL(url));
    Vesk::Net::CHttpClientResponse response;
    HttpGetResult result;
    result.ok = client.SendRequest(request, &response, &result.error);
    result.status = response.GetStatusCode();
    response.GetResponseData(&result.body);
    return result;
}

}  // namespace VeskTest
