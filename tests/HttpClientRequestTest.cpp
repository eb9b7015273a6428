// Requests and responses of the HTTP client: fields, wire form, payload rules, the text
// form of a response and refusal of requests that cannot go on the wire.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Http/Client/HttpClient/ClientExchange.h"
#include "Http/Client/HttpClient/HttpClientMessages.h"
#include "VeskNet/HttpClient.h"
#include "support/LogCapture.h"
#include "support/Peer.h"

using namespace Vesk::Net;
namespace http = boost::beast::http;

namespace {
// Checks what requests and responses look like without needing a server: the helpers reach the
// inner message through HttpClientAccess, so a test can list a request's fields in wire order,
// serialise it, or fill a response by hand. The later tests do send, but to a closed port. There
// the error tells how far a request got: {1,-2} means it was refused by the client's own checks,
// {3,10061} that it passed them and met the refused connect.
std::vector<std::string> FieldNames(const CHttpClientRequest& request) {
    std::vector<std::string> names;
    for (const auto& field : HttpClientAccess::Of(request)->message) names.emplace_back(field.name_string());
    return names;
}
std::string Wire(const CHttpClientRequest& request) { return SerializeRequest(HttpClientAccess::Of(request)->message); }
// Gives write access to a response's message, so a test can build the state a received response
// would have.
ClientResponseMessage& MessageOf(CHttpClientResponse& response) { return HttpClientAccess::Of(response)->message; }
}  // namespace

TEST(HttpClientRequest, MethodToVerbComparesExactly) {
    // Four names are known, in capitals. Anything else becomes GET without an error, including
    // HEAD, PATCH, the empty string and lower-case "post".
    const std::vector<std::pair<std::string, http::verb>> cases = {
        {"GET", http::verb::get},        {"POST", http::verb::post}, {"PUT", http::verb::put},
        {"DELETE", http::verb::delete_}, {"HEAD", http::verb::get},  {"get", http::verb::get},
        {"post", http::verb::get},       {"", http::verb::get},      {"PATCH", http::verb::get}};
    for (const auto& [text, verb] : cases) EXPECT_EQ(MethodToVerb(text), verb) << text;
}

TEST(HttpClientRequest, HostHeaderValueAddsOnlyNonDefaultPorts) {
    struct Case {
        const char* url;
        const char* host;
    };
    // The port is written when it is not the default of the URL's own scheme, so 443 appears for
    // http but not for https. With ws it is left out even when it is 81. An IPv6 address keeps its
    // brackets.
    const std::vector<Case> cases = {
        {"http://[::1]:81/a?b=1", "[::1]:81"},
        {"https://example.test:443/", "example.test"},
        {"http://example.test:443/", "example.test:443"},
        {"ws://example.test:81/", "example.test"},
        {"http://example.test/", "example.test"},
        {"http://example.test:80/", "example.test"},
        {"https://example.test/", "example.test"},
        {"https://127.0.0.1:8443/", "127.0.0.1:8443"},
    };
    for (const auto& c : cases) {
        const URL url(c.url);
        EXPECT_EQ(HostHeaderValue(url), c.host) << c.url;
    }
}

TEST(HttpClientRequest, ConstructorWritesHostThenUserAgent) {
    const CHttpClientRequest request("HEAD", URL("http://[::1]:81/a?b=1"));
    EXPECT_EQ(FieldNames(request), (std::vector<std::string>{"Host", "User-Agent"}));
    // HEAD goes out as GET, following MethodToVerb. The query stays in the target.
    EXPECT_EQ(Wire(request), "GET /a?b=1 HTTP/1.1\r\nHost: [::1]:81\r\nUser-Agent: Boost.Beast/167\r\n\r\n");
}

TEST(HttpClientRequest, DefaultConstructorHasOnlyUserAgentUntilSetURL) {
    CHttpClientRequest request;
    EXPECT_EQ(FieldNames(request), (std::vector<std::string>{"User-Agent"}));
    EXPECT_FALSE(request.IsHeaderExist("Host"));
    // No method was set: the start line begins with an empty method name.
    EXPECT_EQ(Wire(request).find("GET"), std::string::npos);
    // Without a method the start line begins with the blank that would follow it. Such a request
    // is not ready to send.
    EXPECT_EQ(Wire(request).front(), ' ');
    request.AddHeaderField("X-One", "1");
    request.SetURL(URL("http://localhost:8080/p"));
    // SetURL appends Host at the end, so it comes first only when the constructor was given the
    // URL.
    EXPECT_EQ(FieldNames(request), (std::vector<std::string>{"User-Agent", "X-One", "Host"}));
    request.SetMethod("PUT");
    // The 18 characters are the 15 of the start line, its line break and one letter: the "U" shows
    // that User-Agent is still the first field.
    EXPECT_EQ(Wire(request).substr(0, 18), "PUT /p HTTP/1.1\r\nU");
}

TEST(HttpClientRequest, SettingAFieldReplacesEverySpellingAtTheEnd) {
    CHttpClientRequest request("GET", URL("http://localhost/"));
    request.AddHeaderField("X-A", "1");
    // Names match without regard to case, so this removes the Host that the constructor wrote. The
    // new field keeps its own spelling and goes to the end.
    request.AddHeaderField("host", "other:1");
    EXPECT_EQ(FieldNames(request), (std::vector<std::string>{"User-Agent", "X-A", "host"}));
    EXPECT_TRUE(request.IsHeaderExist("HOST"));
    request.SetContentType("text/plain");
    request.SetContentType("application/json");
    const std::string wire = Wire(request);
    // The second content type has replaced the first. Two fields of that name would leave the
    // receiver to choose.
    EXPECT_NE(wire.find("host: other:1\r\nContent-Type: application/json\r\n\r\n"), std::string::npos) << wire;
    EXPECT_EQ(wire.find("text/plain"), std::string::npos);
}

TEST(HttpClientRequest, SetDataPreparesContentLength) {
    struct Case {
        const char* method;
        const char* body;
        const char* length;  // null: no field
    };
    // An empty body gets "Content-Length: 0" for POST and PUT, where a body is expected, and no
    // field for GET and DELETE. A body with bytes gets its length whatever the method, so GET with
    // "abc" has 3.
    const std::vector<Case> cases = {{"GET", "", nullptr}, {"POST", "", "0"},       {"PUT", "", "0"},
                                     {"GET", "abc", "3"},  {"DELETE", "", nullptr}, {"POST", "hello", "5"}};
    for (const auto& c : cases) {
        CHttpClientRequest request(c.method, URL("http://localhost/"));
        request.SetData(c.body);
        const auto& message = HttpClientAccess::Of(request)->message;
        const auto it = message.find(http::field::content_length);
        if (c.length == nullptr) {
            EXPECT_EQ(it, message.end()) << c.method << " " << c.body;
        } else {
            // Fatal, because the iterator is dereferenced on the next line.
            ASSERT_NE(it, message.end()) << c.method << " " << c.body;
            EXPECT_EQ(it->value(), c.length);
        }
    }
    CHttpClientRequest never_set("POST", URL("http://localhost/"));
    // The field comes from SetData, not from the constructor. A POST without that call has no
    // length.
    EXPECT_FALSE(never_set.IsHeaderExist("Content-Length"));

    CHttpClientRequest chunked("POST", URL("http://localhost/"));
    chunked.AddHeaderField("Transfer-Encoding", "chunked");
    chunked.SetData("abc");
    // SetData removes an earlier Transfer-Encoding. A message is framed either by chunks or by its
    // length, and the body is written here as plain bytes.
    EXPECT_FALSE(chunked.IsHeaderExist("Transfer-Encoding"));
    EXPECT_NE(Wire(chunked).find("Content-Length: 3\r\n\r\nabc"), std::string::npos);
}

TEST(HttpClientRequest, TimeoutsAndCertificateSettings) {
    CHttpClientRequest request("GET", URL("https://localhost/"));
    // Points into the request, so it shows the effect of later setters and must not outlive the
    // request.
    auto* d = HttpClientAccess::Of(request);
    EXPECT_EQ(d->connect_timeout, 15000);
    EXPECT_EQ(d->send_timeout, 15000);
    EXPECT_EQ(d->receive_timeout, 15000);
    request.SetConnectionTimeout(-4);
    request.SetSendTimeout(0);
    request.SetReceiveTimeout(700000);
    // The setters store what they are given, negative, zero or large. Any meaning these values
    // have must be applied where they are used.
    EXPECT_EQ(d->connect_timeout, -4);
    EXPECT_EQ(d->send_timeout, 0);
    EXPECT_EQ(d->receive_timeout, 700000);
    EXPECT_FALSE(d->verify);
    request.EnableCertVerify();
    EXPECT_TRUE(d->verify);
    EXPECT_TRUE(request.SetRootCertPath("/a.pem"));
    // An empty path is refused and the earlier one stays in force, as the last check shows.
    EXPECT_FALSE(request.SetRootCertPath(""));
    EXPECT_EQ(d->root_cert_path, "/a.pem");
}

TEST(HttpClientResponse, LookupsOnAFilledResponse) {
    CHttpClientResponse response;
    // A response that has received nothing already says 200, so the status alone does not prove
    // that an exchange took place.
    EXPECT_EQ(response.GetStatusCode(), 200);
    EXPECT_EQ(response.GetContentLength(), 0u);
    auto& message = MessageOf(response);
    message.result(404);
    message.insert("Server", "peer");
    message.insert("X-Twice", "first");
    message.insert("x-twice", "second");
    // Deliberately at odds with the six bytes put into the body, to tell which of the two
    // GetContentLength reports.
    message.insert("Content-Length", "999");
    boost::beast::ostream(message.body()) << "abcdef";

    EXPECT_EQ(response.GetStatusCode(), 404);
    EXPECT_TRUE(response.IsHeaderExist("server"));
    // A null output is allowed here and turns the lookup into a question of existence.
    // GetResponseData, by contrast, refuses null below.
    EXPECT_TRUE(response.GetHeaderField("SERVER", nullptr));
    std::string value = "untouched";
    EXPECT_FALSE(response.GetHeaderField("Missing", &value));
    // The second overload takes the output first and the name after it. Both leave the output
    // alone when the field is missing.
    EXPECT_FALSE(response.GetHeaderField(value, "Missing"));
    EXPECT_EQ(value, "untouched");
    EXPECT_TRUE(response.GetHeaderField(value, "X-TWICE"));
    // Of two fields whose names differ only in case, the lookup returns the one inserted first.
    EXPECT_EQ(value, "first");

    std::map<std::string, std::string> headers{{"Server", "kept"}};
    response.GetAllHeaders(headers);
    // Entries already in the map win over the response's, so a map that is used again keeps its
    // old values.
    EXPECT_EQ(headers["Server"], "kept");
    EXPECT_EQ(headers["X-Twice"], "first");
    EXPECT_EQ(headers["x-twice"], "second");
    // Server, X-Twice, x-twice and Content-Length. The map compares names exactly, so the two
    // spellings stay apart, unlike in GetHeaderField.
    EXPECT_EQ(headers.size(), 4u);

    EXPECT_EQ(response.GetContentLength(), 6u);
    EXPECT_FALSE(response.GetResponseData(nullptr));
    std::string data;
    EXPECT_TRUE(response.GetResponseData(&data));
    EXPECT_EQ(data, "abcdef");
}

TEST(HttpClientResponse, TransferResponse2Str) {
    {
        // Never filled: the status line of 200 and nothing else.
        const CHttpClientResponse response;
        std::string out;
        EXPECT_TRUE(HttpClient::TransferResponse2Str(out, response));
        EXPECT_EQ(out, "HTTP/1.1 200 OK\r\n\r\n");
    }
    {
        CHttpClientResponse response;
        MessageOf(response).insert("Content-Type", "text/plain");
        boost::beast::ostream(MessageOf(response).body()) << "abc";
        std::string out = "kept:";
        EXPECT_TRUE(HttpClient::TransferResponse2Str(out, response));
        EXPECT_EQ(out, "kept:HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nabc");
    }
    for (const char* spelling : {"Transfer-Encoding", "transfer-encoding"}) {
        for (const char* value : {"chunked", "Chunked", "gzip, chunked"}) {
            CHttpClientResponse response;
            MessageOf(response).insert(spelling, value);
            boost::beast::ostream(MessageOf(response).body()) << std::string(26, 'z');
            std::string out;
            EXPECT_TRUE(HttpClient::TransferResponse2Str(out, response));
            EXPECT_EQ(out, std::string("HTTP/1.1 200 OK\r\n") + spelling + ": " + value + "\r\n\r\n1a\r\n" +
                               std::string(26, 'z') + "\r\n0\r\n\r\n");
        }
    }
    {
        CHttpClientResponse response;
        MessageOf(response).result(299);
        MessageOf(response).version(10);
        std::string out;
        EXPECT_TRUE(HttpClient::TransferResponse2Str(out, response));
        EXPECT_EQ(out, "HTTP/1.0 299 <unknown-status>\r\n\r\n");
    }
}

TEST(HttpClientError, Printing) {
    std::ostringstream text;
    text << HttpClient::Error{3, 10061};
    EXPECT_EQ(text.str(), "HttpClient::Error(module=3, code=10061)");
}

// Requests that cannot go on the wire are refused before any connection is made: the port
// is closed, so anything but {1,-2} means the request got as far as a connect.
TEST(HttpClientRequest, RefusesFieldsAndTargetsThatBreakTheWire) {
    const unsigned short port = VeskTest::FreePort();
    const URL url("http://127.0.0.1:" + std::to_string(port) + "/");
    // The first four have names that are not valid tokens, the next three have values with line
    // breaks or a zero byte, and the last is too long to be stored. The length in
    // std::string("a\0b", 3) is needed, since the text would otherwise end at the zero byte.
    const std::vector<std::pair<std::string, std::string>> fields = {{"X-Bad\r\nInjected", "1"},
                                                                     {"X Space", "1"},
                                                                     {"X:Colon", "1"},
                                                                     {"", "1"},
                                                                     {"X-Value", "a\r\nInjected: 1"},
                                                                     {"X-Value", std::string("a\0b", 3)},
                                                                     {"X-Value", "a\nb"},
                                                                     {"X-Huge", std::string(100000, 'h')}};
    for (const auto& [name, value] : fields) {
        VeskTest::LogCapture log;
        CHttpClientRequest request("GET", url);
        request.AddHeaderField(name, value);
        CHttpClientResponse response;
        // Neither value is expected below, so both halves of the pair are shown to be written.
        HttpClient::Error error{9, 9};
        HttpClient client;
        EXPECT_FALSE(client.SendRequest(request, &response, &error)) << name;
        EXPECT_EQ(error.module, 1) << name;
        EXPECT_EQ(error.code, -2) << name;
        EXPECT_TRUE(log.ContainsAt("ERROR", "invalid request, ")) << name;
    }
    {
        URL bad_target("http://127.0.0.1:" + std::to_string(port) + "/a\r\nX-Injected: 1");
        bad_target.AppendQueryParam("q", "1\r\n2");
        // Makes sure that the line breaks survive in the URL. Had they been escaped or dropped,
        // the refusal below would prove nothing about them.
        ASSERT_NE(bad_target.GetContent().find('\n'), std::string::npos) << bad_target.GetContent();
        CHttpClientRequest request("GET", bad_target);
        CHttpClientResponse response;
        HttpClient::Error error;
        EXPECT_FALSE(HttpClient::Send(request, &response, &error));
        EXPECT_EQ(error.code, -2);
    }
    {
        // A sound request to the same closed port does get as far as the connect.
        CHttpClientRequest request("GET", url);
        CHttpClientResponse response;
        HttpClient::Error error;
        EXPECT_FALSE(HttpClient::Send(request, &response, &error));
        EXPECT_EQ(error.module, 3);
        EXPECT_EQ(error.code, 10061);
    }
}

// A field that could not be stored refuses the request only while it is missing: setting it
// again with a value that fits makes the request sound.
TEST(HttpClientRequest, RefusalFollowsTheCurrentFields) {
    const unsigned short port = VeskTest::FreePort();
    const URL url("http://127.0.0.1:" + std::to_string(port) + "/");
    // The steps capture this string and the URL by reference, so both must live as long as the
    // table.
    const std::string huge(100000, 'h');
    using Step = std::function<void(CHttpClientRequest&)>;
    // The steps of a row run in order on one request. In "one of two replaced", X-One and X-Two
    // both fail to be stored and X-One is then set to "1". X-Two is still missing, so the request
    // is refused. Names are matched without regard to case: "x-huge" makes good for "X-Huge". A
    // later value that does not fit counts as missing even when an earlier one did fit.
    const struct {
        const char* what;
        std::vector<Step> steps;
        bool refused;
    } cases[] = {
        {"replaced by a sound value",
         {[&](CHttpClientRequest& r) { r.AddHeaderField("X-Huge", huge); },
          [](CHttpClientRequest& r) { r.AddHeaderField("x-huge", "small"); }},
         false},
        {"still missing",
         {[&](CHttpClientRequest& r) { r.AddHeaderField("X-Huge", huge); },
          [](CHttpClientRequest& r) { r.AddHeaderField("X-Other", "small"); }},
         true},
        {"one of two replaced",
         {[&](CHttpClientRequest& r) { r.AddHeaderField("X-One", huge); },
          [&](CHttpClientRequest& r) { r.AddHeaderField("X-Two", huge); },
          [](CHttpClientRequest& r) { r.AddHeaderField("X-One", "1"); }},
         true},
        {"both replaced",
         {[&](CHttpClientRequest& r) { r.AddHeaderField("X-One", huge); },
          [&](CHttpClientRequest& r) { r.AddHeaderField("X-Two", huge); },
          [](CHttpClientRequest& r) { r.AddHeaderField("X-One", "1"); },
          [](CHttpClientRequest& r) { r.SetContentType("text/plain"); },
          [](CHttpClientRequest& r) { r.AddHeaderField("x-two", "2"); }},
         false},
        {"content type",
         {[&](CHttpClientRequest& r) { r.SetContentType(huge); },
          [](CHttpClientRequest& r) { r.SetContentType("text/plain"); }},
         false},
        {"host set again by the URL",
         {[&](CHttpClientRequest& r) { r.AddHeaderField("Host", huge); },
          [&](CHttpClientRequest& r) { r.SetURL(url); }},
         false},
        {"refused again after a sound value",
         {[](CHttpClientRequest& r) { r.AddHeaderField("X-Huge", "small"); },
          [&](CHttpClientRequest& r) { r.AddHeaderField("X-Huge", huge); }},
         true},
    };
    for (const auto& c : cases) {
        CHttpClientRequest request("GET", url);
        for (const auto& step : c.steps) step(request);
        CHttpClientResponse response;
        HttpClient::Error error;
        // The send fails in all rows, since the port is closed. What differs is the error.
        EXPECT_FALSE(HttpClient::Send(request, &response, &error)) << c.what;
        // {1,-2}: refused before the connect; {3,10061}: the closed port refused the connect.
        EXPECT_EQ(error.module, c.refused ? 1 : 3) << c.what << " " << error;
        EXPECT_EQ(error.code, c.refused ? -2 : 10061) << c.what << " " << error;
    }
}

TEST(HttpClientRequest, InvalidUrlsAndSchemas) {
    // Shared by the blocks below, which is why the error is cleared before it is used again. A -2
    // left from the block before would otherwise pass for a new one.
    CHttpClientResponse response;
    HttpClient::Error error;
    {
        VeskTest::LogCapture log;
        CHttpClientRequest request;  // no URL at all
        EXPECT_FALSE(HttpClient::Send(request, &response, &error));
        EXPECT_EQ(error.code, -2);
        // A missing URL is logged, while the unknown scheme in the next block has the same code
        // and leaves no debug line.
        EXPECT_TRUE(log.ContainsAt("ERROR", "invalid url"));
    }
    {
        VeskTest::LogCapture log;
        CHttpClientRequest request("GET", URL("ftp://localhost/file"));
        error = {};
        EXPECT_FALSE(HttpClient::Send(request, &response, &error));
        EXPECT_EQ(error.module, 1);
        EXPECT_EQ(error.code, -2);
        EXPECT_TRUE(log.DebugLines().empty());
    }
    {
        CHttpClientRequest request("GET", URL("http://localhost/"));
        error = {};
        // A null response is refused like a bad request, with an error and not a crash.
        EXPECT_FALSE(HttpClient::Send(request, nullptr, &error));
        EXPECT_EQ(error.code, -2);
    }
}
