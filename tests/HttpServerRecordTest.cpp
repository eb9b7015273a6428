// The request and reply records and the registries, on their own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Http/Server/Calls/HttpServerInternal.h"
#include "Http/Server/Records/LibraryReplies.h"
#include "Http/Server/Records/ReplyHeader.h"
#include "Http/Server/Records/RequestRecord.h"
#include "Http/Server/Records/ResponseFields.h"
#include "Http/Server/Calls/SessionRegistry.h"

using namespace Vesk::Net;
namespace http = boost::beast::http;

namespace {

// Builds an HTTP/1.1 request (version 11). Fields go in with insert, not set, so a repeated name
// stays as a second field; the tests with several Accept lines depend on that.
StringRequest MakeRequest(http::verb method, const std::string& target,
                          const std::vector<std::pair<std::string, std::string>>& fields,
                          const std::string& body = "") {
    StringRequest req{method, target, 11};
    for (const auto& f : fields) req.insert(f.first, f.second);
    // The body is assigned without preparing the payload, so no Content-Length is added. The raw
    // request texts expected further down therefore hold just the fields that a test passed in.
    req.body() = body;
    return req;
}

// The record's body and rawRequest are plain pointers, and their memory belongs to the blocks. The
// caller passes the blocks in and must keep them alive for as long as it reads those pointers in
// the returned copy.
HttpServerRecv Fill(const StringRequest& req, RecordBlocks& blocks) {
    HttpServerRecv recv;
    // A function that returns a value cannot use ASSERT_TRUE, which needs a void return, so a
    // failed fill is reported here and the test goes on with the record as it is.
    EXPECT_TRUE(FillHttpServerRecv(recv, req, false, blocks));
    return recv;
}

}  // namespace

TEST(HttpServerRecord, UrlDecodeTable) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The table pins down a selective decoder. %20, %2F, %2e and the UTF-8 bytes are decoded and
    // '+' becomes a space, but the escaped letters and digit (%41, %7a, %5A, %39) stay escaped, so
    // "/%41%2F" gives "/%41/". Incomplete or non-hex escapes are copied as they stand, and %00
    // ends the result, so "/a%00b" gives "/a".
    const Case cases[] = {
        {"/a%20b", "/a b"},
        {"/caf%C3%A9", "/caf\xC3\xA9"},
        {"/%41%2F", "/%41/"},
        {"/a+b", "/a b"},
        {"/50%", "/50%"},
        {"/%4", "/%4"},
        {"/%zz", "/%zz"},
        {"/a%00b", "/a"},
        {"/%2e%2E", "/.."},
        {"/%7a%5A%39", "/%7a%5A%39"},
        {"", ""},
        {"%", "%"},
    };
    for (const Case& c : cases) {
        // The preset text shows that a successful call replaces the output, even when the input is
        // empty.
        std::string out = "untouched";
        EXPECT_TRUE(UrlDecode(out, c.in)) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
        // The second overload writes a C string, so the buffer needs one byte more than the
        // decoder's limit for the terminator. Reading it back up to that terminator must give the
        // same text as the string overload.
        char buffer[kUrlDecodeMax + 1];
        EXPECT_TRUE(UrlDecode(buffer, c.in.data(), static_cast<int>(c.in.size())));
        EXPECT_EQ(std::string(buffer), c.out) << c.in;
    }
    const std::string longest(4096, 'a');
    std::string out;
    EXPECT_TRUE(UrlDecode(out, longest));
    EXPECT_EQ(out, longest);
    // This is 1 + 4095 + 1 = 4097 characters, one more than the longest accepted input above. The
    // final '+' would become a space if it were decoded, so comparing the path with this text also
    // tells a raw copy from a decoded one.
    const std::string tooLong = "/" + std::string(4095, 'a') + "+";
    out = "kept";
    EXPECT_FALSE(UrlDecode(out, tooLong));
    EXPECT_EQ(out, "kept");
    // The record keeps an undecodable path as received.
    RecordBlocks blocks;
    EXPECT_EQ(Fill(MakeRequest(http::verb::get, tooLong, {}), blocks).path, tooLong);
}

TEST(HttpServerRecord, TargetAndForwardedFields) {
    RecordBlocks blocks;
    HttpServerRecv r = Fill(MakeRequest(http::verb::get, "/a%20b?x=%41?y",
                                        {{"X-Forwarded-For", "10.0.0.1"},
                                         {"Forwarded", "for=x"},
                                         {"Content-Length", "abc"},
                                         {"Accept", "first"},
                                         {"Accept", "second"},
                                         {"accept", "lower"}}),
                            blocks);
    EXPECT_EQ(r.path, "/a b");
    // The target is split at the first '?' only, and the query is not decoded: both %41 and the
    // second '?' survive.
    EXPECT_EQ(r.query, "x=%41?y");
    // X-Forwarded-For takes precedence when Forwarded is present too.
    EXPECT_EQ(r.clientIp, "10.0.0.1");
    EXPECT_EQ(r.contentLength, 0u);
    EXPECT_EQ(r.accept, "first");
    // The header map tells names apart by case and keeps the first value of an exact repeat.
    // "Accept" thus stays "first" although "second" follows, while "accept" gets an entry of its
    // own.
    EXPECT_EQ(r.headers.at("Accept"), "first");
    EXPECT_EQ(r.headers.at("accept"), "lower");
    EXPECT_EQ(r.method, "GET");

    RecordBlocks more;
    HttpServerRecv f =
        Fill(MakeRequest(http::verb::head, "/x", {{"Forwarded", "for=y"}, {"Content-Length", "12"}}), more);
    // Without X-Forwarded-For the whole Forwarded value is taken, with its "for=" prefix and no
    // parsing. With neither field the address is empty, as the last check of this test shows.
    EXPECT_EQ(f.clientIp, "for=y");
    EXPECT_EQ(f.contentLength, 12u);
    // HEAD leaves the method name empty, unlike GET above, so a host cannot recognise it from this
    // field; the raw request still carries the method as text.
    EXPECT_EQ(f.method, "");

    RecordBlocks none;
    EXPECT_EQ(Fill(MakeRequest(http::verb::post, "/x", {}), none).clientIp, "");
}

TEST(HttpServerRecord, ContentLengthReadsAsAtoiDoes) {
    // The inputs cover leading blanks, signs, trailing text, no digits at all and values around
    // the limits of 32 and 64 bits. "0x10" gives 0 because base 10 stops at the 'x', and "- 5"
    // gives 0 because a digit must follow the sign directly.
    for (const char* text : {"12", " \t42", "+7x", "-1", "abc", "", "4294967296", "99999999999",
                             "123456789012345678901234567890", "-123456789012345678901234567890", "9223372036854775807",
                             "9223372036854775808", "-9223372036854775808", "-9223372036854775809", "0x10", "- 5"}) {
        RecordBlocks blocks;
        // strtol saturates, and the casts then keep the low 32 bits. With a 64-bit long,
        // "4294967296" becomes 0, "-1" becomes 4294967295, and a number too large for long is
        // clamped to the maximum, whose low bits also give 4294967295.
        const auto expected = static_cast<std::uint32_t>(static_cast<int>(std::strtol(text, nullptr, 10)));
        EXPECT_EQ(Fill(MakeRequest(http::verb::get, "/", {{"Content-Length", text}}), blocks).contentLength, expected)
            << text;
    }
}

// The record a thread keeps shows nothing of the request it held before, whatever that was and
// whatever the host did to it.
TEST(HttpServerRecord, AReusedRecordIsFilledAfresh) {
    // The first request sets as many record fields as it can, with a body of over 70000 bytes and
    // a long header, so that anything left over would show up after the much smaller second
    // request.
    const StringRequest first = MakeRequest(
        http::verb::post, "/first%20path?q=1",
        {{"Host", "a.example"},
         {"AppendInfo", "info"},
         {"X-Forwarded-For", "10.1.1.1"},
         {"Accept", "text/html"},
         {"Content-Type", "multipart/form-data; boundary=B"},
         {"X-Long", std::string(1000, 'v')}},
        "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--B--\r\n" + std::string(70000, 'b'));
    const StringRequest second = MakeRequest(http::verb::get, "/2", {{"Host", "b"}});
    for (bool hostMoves : {false, true}) {
        {
            // This lease ends with the inner block. It has to be given back before the next one is
            // taken, or the second lease could not receive the same kept record.
            RecordLease lease;
            ASSERT_TRUE(FillHttpServerRecv(lease.Record(), first, false, lease.Blocks()));
            // The peer address does not come from the request, so it is set by hand. The later
            // check that it is empty shows that filling clears it as well.
            lease.Record().peerIp = "192.0.2.7";
            if (hostMoves) {
                // A host that takes the strings and map away, and leaves things behind.
                std::string taken = std::move(lease.Record().path);
                // Strings and maps that were moved from are valid but have unspecified contents,
                // so the next fill must assign or clear each field and not count on finding it
                // empty. The "left" entry and the status of 9 test the same for values that the
                // host adds.
                auto headers = std::move(lease.Record().headers);
                lease.Record().headers["left"] = "behind";
                lease.Record().status = 9;
            }
        }
        RecordLease lease;
        HttpServerRecv& reused = lease.Record();
        ASSERT_TRUE(FillHttpServerRecv(reused, second, false, lease.Blocks()));
        // The comparison record gets its own blocks, so both raw texts stay valid side by side.
        RecordBlocks blocks;
        const HttpServerRecv fresh = Fill(second, blocks);
        EXPECT_EQ(reused.status, 0);
        EXPECT_EQ(reused.method, fresh.method);
        EXPECT_EQ(reused.path, fresh.path);
        EXPECT_EQ(reused.query, fresh.query);
        EXPECT_EQ(reused.appendInfo, "");
        EXPECT_EQ(reused.peerIp, "");
        EXPECT_EQ(reused.clientIp, "");
        EXPECT_EQ(reused.accept, "");
        EXPECT_EQ(reused.contentKind, 0u);
        EXPECT_EQ(reused.bodyLen, 0u);
        // With no body the pointer must be null, not an old block from the first request.
        EXPECT_EQ(reused.body, nullptr);
        EXPECT_TRUE(reused.formItems.empty());
        EXPECT_EQ(reused.headers, fresh.headers);
        EXPECT_EQ(std::string(reused.rawRequest, reused.rawRequestLen),
                  std::string(fresh.rawRequest, fresh.rawRequestLen));
        // The earlier raw text was far longer, so the terminator has to be written again right
        // behind the shorter one.
        EXPECT_EQ(reused.rawRequest[reused.rawRequestLen], '\0');
    }
}

TEST(HttpServerRecord, BodyAndRawRequestBlocks) {
    RecordBlocks blocks;
    HttpServerRecv r = Fill(MakeRequest(http::verb::get, "/x", {{"Host", "h"}}), blocks);
    EXPECT_EQ(std::string(r.rawRequest, r.rawRequestLen), "GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(r.rawRequestLen, 28u);
    EXPECT_EQ(r.rawRequest[28], '\0');
    EXPECT_EQ(r.body, nullptr);
    EXPECT_EQ(r.bodyLen, 0u);

    RecordBlocks withBody;
    // The explicit length of 3 keeps the zero byte in the middle. Bodies are binary, so a reader
    // has to use bodyLen; the terminator behind them is only an extra.
    std::string body("a\0b", 3);
    HttpServerRecv p = Fill(MakeRequest(http::verb::put, "/y", {{"X-A", "1"}}, body), withBody);
    ASSERT_NE(p.body, nullptr);
    EXPECT_EQ(std::string(p.body, p.bodyLen), body);
    EXPECT_EQ(p.body[3], '\0');
    EXPECT_EQ(std::string(p.rawRequest, p.rawRequestLen), std::string("PUT /y HTTP/1.1\r\nX-A: 1\r\n\r\na\0b", 30));
    // The library frees its own pointers, whatever the host did to the record's fields.
    p.body = nullptr;
    p.rawRequest = nullptr;

    RecordBlocks odd;
    StringRequest custom = MakeRequest(http::verb::get, "/z", {});
    // A method that the HTTP library does not know still appears word for word in the raw text,
    // while the record's method stays empty. Version 10 prints as HTTP/1.0.
    custom.method_string("BREW");
    custom.version(10);
    HttpServerRecv c = Fill(custom, odd);
    EXPECT_EQ(std::string(c.rawRequest, c.rawRequestLen), "BREW /z HTTP/1.0\r\n\r\n");
    EXPECT_EQ(c.method, "");
}

TEST(HttpServerRecord, MultipartCases) {
    struct Case {
        const char* what;
        std::string contentType;
        std::string body;
        unsigned kind;
        std::vector<FormItem> items;
    };
    auto item = [](std::string name, std::string body, std::string disposition, std::string type = "",
                   std::string file = "") {
        FormItem f;
        f.name = std::move(name);
        f.body = std::move(body);
        f.contentDisposition = std::move(disposition);
        f.contentType = std::move(type);
        f.fileName = std::move(file);
        return f;
    };
    // The kind follows from the Content-Type alone: it is 2 for multipart/form-data with a
    // boundary, even if the body holds no delimiter, and 0 otherwise. Text before the first
    // delimiter is dropped, and the line break before a delimiter is not part of the value, so "g"
    // has an empty body. The words "Content-Disposition" inside a part's body do not count as its
    // header.
    const std::vector<Case> cases = {
        {"one part",
         "multipart/form-data; boundary=XyZ",
         "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XyZ--\r\n",
         2,
         {item("a", "1", "form-data")}},
        {"file part",
         "multipart/form-data; boundary=B",
         "preamble\r\n--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\nContent-Type: "
         "text/plain\r\n\r\nhello\r\n--B\r\nContent-Disposition: form-data; name=\"g\"\r\n\r\n\r\n--B--",
         2,
         {item("f", "hello", "form-data", "text/plain", "a.txt"), item("g", "", "form-data")}},
        {"no boundary", "multipart/form-data", "--B\r\n\r\nx\r\n--B--", 0, {}},
        {"quoted boundary", "multipart/form-data; boundary=\"B\"", "--B\r\n\r\nx\r\n--B--", 2, {}},
        {"adjacent delimiters", "multipart/form-data; boundary=B", "--B--B--", 2, {}},
        {"one byte between", "multipart/form-data; boundary=B", "--B-\n--B--", 2, {}},
        {"parts without Content-Disposition are no fields",
         "multipart/form-data; boundary=B",
         "--B\r\nContent-Type: text/plain\r\n\r\nContent-Disposition\r\n--B\r\nContent-Disposition: form-data; "
         "name=\"k\"\r\n\r\nv\r\n--B--",
         2,
         {item("k", "v", "form-data")}},
        {"not multipart", "text/plain; boundary=B", "--B\r\n\r\nx\r\n--B--", 0, {}},
        {"no delimiter in body", "multipart/form-data; boundary=B", "nothing here", 2, {}},
    };
    for (const Case& c : cases) {
        RecordBlocks blocks;
        HttpServerRecv r = Fill(MakeRequest(http::verb::post, "/m", {{"Content-Type", c.contentType}}, c.body), blocks);
        EXPECT_EQ(r.contentKind, c.kind) << c.what;
        // A wrong count has to end the test here, because the loop below indexes both lists by the
        // expected size.
        ASSERT_EQ(r.formItems.size(), c.items.size()) << c.what;
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            EXPECT_EQ(r.formItems[i].name, c.items[i].name) << c.what;
            EXPECT_EQ(r.formItems[i].body, c.items[i].body) << c.what;
            EXPECT_EQ(r.formItems[i].contentDisposition, c.items[i].contentDisposition) << c.what;
            EXPECT_EQ(r.formItems[i].contentType, c.items[i].contentType) << c.what;
            EXPECT_EQ(r.formItems[i].fileName, c.items[i].fileName) << c.what;
            EXPECT_EQ(r.formItems[i].reserved1, "") << c.what;
        }
    }
}

namespace {

// What the record's parts take in memory beyond the body itself.
std::size_t ItemBytes(const HttpServerRecv& r) {
    // Capacity is used instead of size, so the spare room left by the vector's growth counts too.
    std::size_t bytes = r.formItems.capacity() * sizeof(FormItem);
    for (const FormItem& f : r.formItems) {
        for (const std::string* s :
             {&f.contentType, &f.contentDisposition, &f.name, &f.fileName, &f.reserved1, &f.reserved2, &f.body}) {
            // A string of up to 15 characters is taken to lie inside the string object, which
            // sizeof(FormItem) already covers. A longer one has its own allocation of capacity
            // plus one byte for the terminator.
            if (s->capacity() > 15) bytes += s->capacity() + 1;
        }
    }
    return bytes;
}

}  // namespace

TEST(HttpServerRecord, MultipartRecordsStayWithinASmallMultipleOfTheBody) {
    const std::size_t size = 1 << 20;
    // Adds whole units only and never goes beyond size. For "--a" that is 349525 copies, or
    // 1048575 bytes, one short of 1 MiB.
    auto repeat = [size](const std::string& unit) {
        std::string body;
        while (body.size() + unit.size() <= size) body += unit;
        return body;
    };
    struct Case {
        const char* what;
        std::string contentType;
        std::string body;
    };
    // Each body packs in as many delimiters or tiny parts as it can, since the cost per part
    // matters most when parts are small. The last unit is 51 bytes long, so a limit of ten times
    // the body leaves about 510 bytes for each such field.
    const Case cases[] = {
        {"empty boundary, dashes", "multipart/form-data; boundary=", std::string(size, '-')},
        {"one-letter boundary, delimiters only", "multipart/form-data; boundary=a", repeat("--a")},
        {"one-letter boundary, header names only", "multipart/form-data; boundary=a",
         repeat("--aContent-Disposition\r\n")},
        {"one-letter boundary, smallest fields", "multipart/form-data; boundary=a",
         repeat("--a\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n\r\n")},
    };
    for (const Case& c : cases) {
        RecordBlocks blocks;
        const StringRequest req = MakeRequest(http::verb::post, "/m", {{"Content-Type", c.contentType}}, c.body);
        HttpServerRecv r = Fill(req, blocks);
        EXPECT_LE(ItemBytes(r), 10 * c.body.size()) << c.what << ": " << r.formItems.size() << " items";
    }
    // An empty boundary is no multipart body at all.
    RecordBlocks blocks;
    // The body would be well formed if "--" alone were accepted as the delimiter, so the empty
    // result comes from the missing boundary and not from a malformed part.
    HttpServerRecv r = Fill(MakeRequest(http::verb::post, "/m", {{"Content-Type", cases[0].contentType}},
                                        "--\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n----"),
                            blocks);
    EXPECT_EQ(r.contentKind, 0u);
    EXPECT_TRUE(r.formItems.empty());
}

TEST(HttpServerRecord, ResponseFields) {
    HttpResponse rsp;
    // A content type or cache control set to an empty string is still written, as a field with an
    // empty value, as the expected header shows.
    rsp.contentType = "";
    rsp.cacheControl = "";
    rsp.dispositionType = "attachment";
    rsp.fileName = "r.csv";
    // Header names are matched without regard to case and the later one wins, with its own
    // spelling: "x-a: 2" replaces "X-A: 1", and "server: x" replaces the default server name.
    rsp.headers = {{"server", "x"}, {"X-A", "1"}, {"x-a", "2"}};
    HeaderResponse res{http::status::ok, 11};
    SetResponseFields(rsp, res);
    // The length is set after the response's own fields and so comes last in the expected text,
    // behind the Content-Disposition built from the type and the file name.
    res.content_length(0);
    const std::string header = SerializeHeader(res);
    EXPECT_EQ(header,
              "HTTP/1.1 200 OK\r\nContent-Type: \r\nCache-Control: \r\nserver: x\r\nx-a: 2\r\n"
              "Content-Disposition: attachment; filename=r.csv\r\nContent-Length: 0\r\n\r\n");

    HttpResponse plain;
    HeaderResponse res2{http::status::ok, 11};
    SetResponseFields(plain, res2);
    EXPECT_EQ(std::string(res2[http::field::server]), "Boost.Beast/167");
    // With no file name or disposition type set, no Content-Disposition is written.
    EXPECT_EQ(res2.find(http::field::content_disposition), res2.end());

    struct Case {
        std::string name, value;
        bool valid;
    };
    // A name must be non-empty and made of token characters, which rules out spaces, colons and
    // bytes above ASCII. A value may be empty but must not contain CR, LF or a zero byte, since a
    // line break would start a new header line.
    const Case cases[] = {{"X-Ok", "value with spaces", true},
                          {"X!#$%&'*+-.^_`|~9", "", true},
                          {"Bad Name", "v", false},
                          {"Bad:Name", "v", false},
                          {"", "v", false},
                          {"X-A", "a\rb", false},
                          {"X-A", "a\nb", false},
                          {"X-A", std::string("a\0b", 3), false},
                          {"X\xC3\xA9", "v", false}};
    for (const Case& c : cases) {
        HttpResponse r;
        r.headers = {{c.name, c.value}};
        EXPECT_EQ(ReplyFieldsValid(r), c.valid) << c.name;
    }
    HttpResponse r;
    // The check covers the dedicated fields too, not just the header list.
    r.cacheControl = "a\r\nb";
    EXPECT_FALSE(ReplyFieldsValid(r));
}

TEST(HttpServerRecord, DirectReplyHeaderMatchesTheLibrarys) {
    std::vector<HttpResponse> responses;
    HttpResponse r;
    // Each push_back stores a copy, so the changes to r that follow build the next case on top of
    // this one until r is reset.
    responses.push_back(r);
    r.status = 404;
    r.contentType = "text/html";
    r.cacheControl = "no-store";
    responses.push_back(r);
    r.headers = {{"server", "mine"}, {"X-A", "1"}, {"x-a", "2"}, {"Content-Type", "a/b"}, {"CACHE-CONTROL", "c"}};
    responses.push_back(r);
    r.fileName = "f.txt";
    r.dispositionType = "attachment";
    r.headers.push_back({"content-disposition", "inline"});
    responses.push_back(r);
    r = HttpResponse();
    // 299 and 99 are numbers without a standard reason phrase, and 99 has only two digits; both
    // header builders have to print them alike.
    r.status = 299;
    responses.push_back(r);
    r.status = 99;
    responses.push_back(r);
    r = HttpResponse();
    // From here on the host supplies fields that the reply header also controls: first the
    // connection, then the transfer coding and the length.
    r.headers = {{"Connection", "upgrade"}};
    responses.push_back(r);
    r.headers = {{"Transfer-Encoding", "chunked"}, {"content-length", "7"}};
    responses.push_back(r);
    for (const HttpResponse& rsp : responses) {
        for (unsigned version : {10u, 11u}) {
            for (bool keepAlive : {false, true}) {
                // The last length is 4294967296, one more than 32 bits can hold, so a builder that
                // cut it down would print 0.
                for (std::uint64_t length : {0ull, 13ull, 0x100000000ull}) {
                    // The two flags start out different, so they can only agree at the end if at
                    // least one builder has written its own.
                    bool directClose = false;
                    bool libraryClose = true;
                    EXPECT_EQ(BuildReplyHeader(rsp, version, length, keepAlive, directClose),
                              LibraryReplyHeader(rsp, version, length, keepAlive, libraryClose))
                        << rsp.status << " " << version << " " << keepAlive;
                    EXPECT_EQ(directClose, libraryClose);
                }
            }
        }
    }
    bool close = false;
    HttpResponse tooHigh;
    // Four digits do not fit a status line. The builder throws here, whereas 99 above is still
    // written.
    tooHigh.status = 1000;
    EXPECT_THROW(BuildReplyHeader(tooHigh, 11, 0, true, close), std::exception);
}

// The library's own 400 and HEAD replies, written directly, as the HTTP library's message type
// writes them.
TEST(HttpServerRecord, LibraryRepliesMatchTheLibrarysMessage) {
    for (unsigned version : {10u, 11u}) {
        for (const char* connection : {"", "close", "keep-alive"}) {
            for (bool head : {false, true}) {
                StringRequest request = MakeRequest(head ? http::verb::head : http::verb::get, "x", {});
                request.version(version);
                // An empty text means that the request has no Connection field, so the default of
                // the version applies: HTTP/1.1 stays open and HTTP/1.0 closes.
                if (*connection != '\0') request.set(http::field::connection, connection);
                for (bool close : {false, true}) {
                    std::string direct;
                    const LibraryReply reply = BadRequest(request, "Illegal request-target", direct, close);
                    HeaderResponse res{http::status::bad_request, version};
                    res.set(http::field::server, kServerName);
                    res.set(http::field::content_type, "text/html");
                    // The connection stays open only if the request allows it and the caller did
                    // not ask to close; either one alone is enough to end it.
                    res.keep_alive(!close && request.keep_alive());
                    // "Illegal request-target" has 22 characters. A HEAD request gets the same
                    // length in the header although its reply body is empty.
                    res.content_length(22);
                    EXPECT_EQ(direct, SerializeHeader(res)) << version << connection << close;
                    EXPECT_EQ(reply.closeAfter, res.need_eof());
                    EXPECT_EQ(reply.body, head ? "" : "Illegal request-target");
                }
                std::string direct;
                // This reply announces a length of 0 and follows the request's keep-alive alone,
                // so it lies outside the loop over close.
                const LibraryReply reply = HeadReply(request, direct);
                HeaderResponse res{http::status::ok, version};
                res.set(http::field::server, kServerName);
                res.set(http::field::content_type, "text/html");
                res.keep_alive(request.keep_alive());
                res.content_length(0);
                EXPECT_EQ(direct, SerializeHeader(res)) << version << connection;
                EXPECT_EQ(reply.closeAfter, res.need_eof());
            }
        }
    }
}

TEST(HttpServerRecord, TargetsTheHostMaySee) {
    for (const char* ok : {"/", "/a/b?c=d", "/a.b", "/.x", "/a%2eb", "/%2e/x"}) EXPECT_TRUE(TargetAcceptable(ok)) << ok;
    // A target must start with '/' and must not contain two dots in a row, plain, escaped or
    // mixed, not even inside a file name or the query. In "/%00/%2e%2e" the check has to read on
    // past the escaped zero, where UrlDecode would stop.
    for (const char* bad : {"", "index.html", "*", "/a/../b", "/file..txt", "/..", "/%2e%2e/x", "/.%2E", "/a?x=..",
                            "/%2E%2e%2fetc", "/%00/%2e%2e"}) {
        EXPECT_FALSE(TargetAcceptable(bad)) << bad;
    }
    // The decoder's length limit does not let a long target past the check.
    const std::string longPath = "/" + std::string(kUrlDecodeMax, 'a');
    EXPECT_TRUE(TargetAcceptable(longPath + "/%2e"));
    EXPECT_FALSE(TargetAcceptable(longPath + "/%2e%2e/etc/passwd"));
    // Here a plain dot meets an escaped one, far beyond the decoder's limit and with a query
    // behind them, and the target is still refused.
    EXPECT_FALSE(TargetAcceptable(longPath + "/.%2e?q"));
}

namespace {

// Has the two methods that the registry calls on a session and records how it was closed.
// closedUnregister starts as true, so finding it false later proves that the argument really was
// false.
struct FakeSession {
    explicit FakeSession(std::string k) : key(std::move(k)) {}
    std::string GetServerKey() { return key; }
    int CloseSession(bool unregister) {
        closed = true;
        closedUnregister = unregister;
        return 0;
    }
    std::string key;
    bool closed = false;
    bool closedUnregister = true;
};

}  // namespace

TEST(HttpServerRegistry, SessionIdsAdvanceAndWrap) {
    SessionRegistry<FakeSession> registry;
    auto a = std::make_shared<FakeSession>("k");
    int id = 0;
    ASSERT_TRUE(registry.AddSession(a, id));
    EXPECT_EQ(id, 1);
    // The same object may be added twice and gets an id for each entry, so an id names an entry
    // and not a session object.
    ASSERT_TRUE(registry.AddSession(a, id));
    EXPECT_EQ(id, 2);
    registry.RemoveSession(1, a.get());
    ASSERT_TRUE(registry.AddSession(a, id));
    // Id 1 is free again but is not handed out at once: the search goes on from the last id given,
    // which keeps an old id from soon meaning another session.
    EXPECT_EQ(id, 3);

    std::shared_ptr<FakeSession> found;
    EXPECT_FALSE(registry.FindSession(1, found));
    EXPECT_FALSE(registry.FindSession(0, found));
    EXPECT_FALSE(registry.FindSession(0x10001, found));
    // Cut to 32 bits this would be 2, an id in use, so the lookup has to compare the full long
    // value.
    EXPECT_FALSE(registry.FindSession(0x100000002L, found));
    EXPECT_EQ(found, nullptr);
    EXPECT_TRUE(registry.FindSession(2, found));
    EXPECT_EQ(found, a);

    // A removal that names another object leaves a newer session of the same id alone.
    auto b = std::make_shared<FakeSession>("k");
    registry.RemoveSession(2, b.get());
    EXPECT_TRUE(registry.FindSession(2, found));

    // Fill up to the limit: ids wrap after 65536 and skip those in use.
    while (registry.Size() < 0x10000) ASSERT_TRUE(registry.AddSession(b, id));
    // 4 to 65536, then 1 again.
    EXPECT_EQ(id, 1);
    // Ids 1 to 65536 are now all taken. A refused add must leave the caller's id as it was.
    const int before = id;
    EXPECT_FALSE(registry.AddSession(b, id));
    EXPECT_EQ(id, before);
    registry.RemoveSession(2, a.get());
    ASSERT_TRUE(registry.AddSession(b, id));
    // The search resumes behind 1 and finds 2, the only free id.
    EXPECT_EQ(id, 2);
}

TEST(HttpServerRegistry, ClosingTheSessionsOfOneServer) {
    SessionRegistry<FakeSession> registry;
    auto a = std::make_shared<FakeSession>("127.0.0.1:80");
    auto b = std::make_shared<FakeSession>("127.0.0.1:81");
    auto c = std::make_shared<FakeSession>("127.0.0.1:80");
    int id = 0;
    registry.AddSession(a, id);
    registry.AddSession(b, id);
    registry.AddSession(c, id);
    // A key that no session has closes nothing and removes nothing.
    registry.CloseSessionsOfServer("nothing:1");
    EXPECT_EQ(registry.Size(), 3u);
    registry.CloseSessionsOfServer("127.0.0.1:80");
    EXPECT_EQ(registry.Size(), 1u);
    EXPECT_TRUE(a->closed && c->closed);
    // The sessions are told not to unregister themselves; the registry drops their entries on its
    // own, as the fall in size from 3 to 1 shows.
    EXPECT_FALSE(a->closedUnregister);
    EXPECT_FALSE(b->closed);
}

// The registry keeps its slots in pages of 256 ids and drops a page once it is empty: a close
// that empties a page part-way still closes the first sessions of the next page.
TEST(HttpServerRegistry, ClosingSessionsOnEitherSideOfAnEmptiedPage) {
    SessionRegistry<FakeSession> registry;
    std::vector<std::shared_ptr<FakeSession>> sessions;
    int id = 0;
    for (int i = 0; i < 266; ++i) {
        sessions.push_back(std::make_shared<FakeSession>("127.0.0.1:80"));
        ASSERT_TRUE(registry.AddSession(sessions.back(), id));
    }
    // Ids 1 to 10 on the first page, 257 to 266 on the second.
    for (int removed = 11; removed <= 256; ++removed) registry.RemoveSession(removed, sessions[removed - 1].get());
    ASSERT_EQ(registry.Size(), 20u);
    registry.CloseSessionsOfServer("127.0.0.1:80");
    EXPECT_EQ(registry.Size(), 0u);
    for (int closed : {1, 10, 257, 266}) EXPECT_TRUE(sessions[closed - 1]->closed) << closed;
}

TEST(HttpServerRegistry, ServerHandlesKeysAndCallbacks) {
    // This is the instance shared by the whole process, so each entry added here is removed again.
    // The handle of 1 expected below relies on no server being registered beforehand.
    auto& registry = HttpServerInternal::Instance();
    // The key is the address and the port joined by a colon, with the address first brought to its
    // standard printed form. Text that cannot be read as an address is used unchanged.
    EXPECT_EQ(HttpServerInternal::MakeKey("::1", 80), "::1:80");
    // The calls name a server by the printed form of its address, as its sessions do.
    EXPECT_EQ(HttpServerInternal::MakeKey("0:0:0:0:0:0:0:1", 80), "::1:80");
    EXPECT_EQ(HttpServerInternal::MakeKey("FE80::1", 8), "fe80::1:8");
    EXPECT_EQ(HttpServerInternal::MakeKey("not an address", 1), "not an address:1");

    std::shared_ptr<RunningServer> none;
    // The registry accepts a null server pointer, so keys and handles can be tested without
    // starting a server.
    ASSERT_TRUE(registry.AddServer("a:1", none));
    EXPECT_FALSE(registry.AddServer("a:1", none));
    long handle = 0;
    EXPECT_TRUE(registry.GetHandleByKey(handle, "a:1"));
    EXPECT_EQ(handle, 1);
    long untouched = 42;
    // Keys are case-sensitive, and a failed lookup leaves the output value alone.
    EXPECT_FALSE(registry.GetHandleByKey(untouched, "A:1"));
    EXPECT_EQ(untouched, 42);
    registry.RemoveServer("a:1");
    EXPECT_FALSE(registry.GetHandleByKey(untouched, "a:1"));
    std::string key;
    std::shared_ptr<RunningServer> server;
    EXPECT_FALSE(registry.FindServerByHandle(server, key, 1));

    // Full registry, then the search wraps from 65536 to 1.
    for (int i = 1; i <= 0x10000; ++i) ASSERT_TRUE(registry.AddServer("k" + std::to_string(i), none)) << i;
    EXPECT_FALSE(registry.AddServer("extra", none));
    // With all 65536 handles taken, removing "k1" frees exactly one. "extra" then gets 1, so "k1"
    // must have held the handle that "a:1" gave up; unlike session ids, a server handle can be
    // reused straight away.
    registry.RemoveServer("k1");
    ASSERT_TRUE(registry.AddServer("extra", none));
    EXPECT_TRUE(registry.GetHandleByKey(handle, "extra"));
    EXPECT_EQ(handle, 1);
    for (int i = 2; i <= 0x10000; ++i) registry.RemoveServer("k" + std::to_string(i));
    registry.RemoveServer("extra");

    HttpServerCallBack first = [](long, HttpServerRecv&) {};
    HttpServerCallBack second = [](long, HttpServerRecv&) {};
    registry.SetHttpCallBack("c:1", first);
    // Setting a callback again for the same key replaces the first one without an error.
    registry.SetHttpCallBack("c:1", second);
    HttpServerCallBack got = nullptr;
    EXPECT_TRUE(registry.GetHttpCallBack("c:1", got));
    EXPECT_EQ(got, second);
    EXPECT_TRUE(registry.EraseHttpCallBack("c:1"));
    // Erasing a key that is already gone also reports success, so the result does not tell whether
    // there was a callback.
    EXPECT_TRUE(registry.EraseHttpCallBack("c:1"));
    got = first;
    EXPECT_FALSE(registry.GetHttpCallBack("c:1", got));
    EXPECT_EQ(got, first);
    WebSocketServerCallBack ws = [](long, const WebsocketRecv&) {};
    // The public call is checked together with the registry: address and port become the key
    // "w:2", under which the callback is then found.
    EXPECT_TRUE(SetWebSocketServerCallBack("w", 2, ws) == 0);
    WebSocketServerCallBack gotWs = nullptr;
    EXPECT_TRUE(registry.GetWsCallBack("w:2", gotWs));
    EXPECT_EQ(gotWs, ws);
    registry.EraseWsCallBack("w:2");

    // The registry itself compares the texts byte for byte.
    std::shared_ptr<RunningServer> placeholder;
    ASSERT_TRUE(HttpServerInternal::Instance().AddServer("::1:80", placeholder));
    // AddServer does not normalise its key; MakeKey would have turned this one into the key above.
    // A duplicate is noticed only if callers build their keys with MakeKey first.
    EXPECT_TRUE(HttpServerInternal::Instance().AddServer("0:0:0:0:0:0:0:1:80", placeholder));
    HttpServerInternal::Instance().RemoveServer("::1:80");
    HttpServerInternal::Instance().RemoveServer("0:0:0:0:0:0:0:1:80");
}
