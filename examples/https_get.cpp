// One HTTPS GET with the server certificate verified, against the system trust store or a CA file.
//   https_get URL [CA_FILE]
#include <cstdio>
#include <iostream>
#include <string>

#include "VeskNet/HttpClient.h"

using namespace Vesk::Net;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s URL [CA_FILE]\n", argv[0]);
        return 2;
    }
    bool ok = false;
    const URL url = URL::FromStdString(argv[1], &ok);
    if (!ok) {
        std::fprintf(stderr, "not a URL: %s\n", argv[1]);
        return 2;
    }
    CHttpClientRequest request("GET", url);
    request.SetConnectionTimeout(5000);
    request.SetReceiveTimeout(10000);
    // Verification is off unless asked for; a CA file alone does not turn it on.
    request.EnableCertVerify();
    if (argc > 2 && !request.SetRootCertPath(argv[2])) return 2;

    HttpClient client;
    CHttpClientResponse response;
    HttpClient::Error error;
    if (!client.SendRequest(request, &response, &error)) {
        // {1, -7}: the certificate was refused; {3, 10061}: connection refused; see HttpClient.h.
        std::cerr << "request failed: " << error << '\n';
        return 1;
    }
    std::string body;
    response.GetResponseData(&body);
    std::printf("status %d, %zu bytes\n%s", response.GetStatusCode(), body.size(), body.c_str());
    return 0;
}
