/*
 * Pins down how URL splits a text into parts, stores them and prints them again. A large table
 * drives parsing, and the smaller tests take a URL through its setters, comparisons, copies, moves
 * and query operations. Getters return plain text while the printed form keeps escapes, so many
 * checks look at the same value through both.
 */
#include <gtest/gtest.h>

#include "VeskNet/URL.h"

namespace {

using Vesk::Net::URL;

// Shows a key without "=" as [y] and one with a value as [x=1], so the table can tell a missing
// value from an empty one.
std::string Params(const URL& url) {
    std::string out;
    for (const auto& p : url) out += "[" + p.key + (p.has_value ? "=" + p.value : std::string()) + "]";
    return out;
}

TEST(URLParse, Table) {
    const struct {
        // Each text is parsed twice, by FromStdString and by the constructor, and both must print
        // the same.
        const char* text;
        // False for texts without "://", such as "mailto:x" or "ws:/". An empty schema still
        // parses, though that URL isn't valid and prints as nothing.
        bool ok;
        const char* schema;
        const char* host;
        // Missing, empty or non-numeric port text gives the schema's default, and 0 if the schema,
        // like "WS", has none. Numbers are cut to 16 bits, so 70000 becomes 70000 - 65536 = 4464,
        // while 99999999999 comes out as 65535.
        unsigned short port;
        // Ends at the first "@", so "a@b@h" gives the user "a" and the host "b@h".
        const char* user;
        const char* password;
        // Unescaped: "/x%2Fy" reads back as "/x/y", although the printed form keeps %2F.
        const char* path;
        // Empty pieces between "&" signs are dropped, so "a=1=2&&b&" holds two parameters.
        const char* params;
        const char* printed;  // ToStdString(false)
    } cases[] = {
        {"ws://me:secret@example:81/a/b?x=1&y", true, "ws", "example", 81, "me", "secret", "/a/b", "[x=1][y]",
         "ws://me:secret@example:81/a/b?x=1&y"},
        {"ws://[::1]:81/", true, "ws", "::1", 81, "", "", "/", "", "ws://::1:81/"},
        {"ws://[::1]/", true, "ws", "::1", 80, "", "", "/", "", "ws://::1/"},
        {"ws://host:abc/", true, "ws", "host", 80, "", "", "/", "", "ws://host/"},
        {"ws://host:/", true, "ws", "host", 80, "", "", "/", "", "ws://host/"},
        {"ws://host:70000/", true, "ws", "host", 4464, "", "", "/", "", "ws://host:4464/"},
        {"ws://host:99999999999/", true, "ws", "host", 65535, "", "", "/", "", "ws://host:65535/"},
        {"ws://host?x/y", true, "ws", "host?x", 80, "", "", "/y", "", "ws://host?x/y"},
        {"ws://host/p?q", true, "ws", "host", 80, "", "", "/p", "[q]", "ws://host/p?q"},
        {"ws://host", true, "ws", "host", 80, "", "", "", "", "ws://host"},
        {"ws://host?x=1", true, "ws", "host", 80, "", "", "", "[x=1]", "ws://host?x=1"},
        {"ws://h/p?a=1=2&&b&", true, "ws", "h", 80, "", "", "/p", "[a=1=2][b]", "ws://h/p?a=1=2&b"},
        {"ws://user@h/", true, "ws", "h", 80, "user", "", "/", "", "ws://user@h/"},
        {"ws://:pw@h/", true, "ws", "h", 80, "", "pw", "/", "", "ws://:pw@h/"},
        {"ws://a@b@h/", true, "ws", "b@h", 80, "a", "", "/", "", "ws://a@b@h/"},
        {"http://h:80/", true, "http", "h", 80, "", "", "/", "", "http://h/"},
        {"http://h:81/", true, "http", "h", 81, "", "", "/", "", "http://h:81/"},
        {"wss://h:80/", true, "wss", "h", 80, "", "", "/", "", "wss://h:80/"},
        {"https://h/x%2Fy", true, "https", "h", 443, "", "", "/x/y", "", "https://h/x%2Fy"},
        {"WS://host", true, "WS", "host", 0, "", "", "", "", "WS://host"},
        {"://x", true, "", "x", 0, "", "", "", "", ""},
        {"mailto:x", false, "", "", 0, "", "", "", "", ""},
        {"no colon at all", false, "", "", 0, "", "", "", "", ""},
        {"ws:/", false, "", "", 0, "", "", "", "", ""},
        {"ws:", false, "", "", 0, "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected result, so the check fails if the parser doesn't
        // write the flag.
        bool ok = !c.ok;
        const URL url = URL::FromStdString(c.text, &ok);
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(url.GetSchema(), c.schema) << c.text;
        EXPECT_EQ(url.GetHost(), c.host) << c.text;
        EXPECT_EQ(url.GetHostPort(), c.port) << c.text;
        EXPECT_EQ(url.GetUsername(), c.user) << c.text;
        EXPECT_EQ(url.GetPassword(), c.password) << c.text;
        EXPECT_EQ(url.GetPath(), c.path) << c.text;
        EXPECT_EQ(Params(url), c.params) << c.text;
        EXPECT_EQ(url.ToStdString(false), c.printed) << c.text;
        EXPECT_EQ(URL(c.text).ToStdString(false), c.printed) << c.text;
    }
}

TEST(URLParse, IsValidAndContent) {
    // Parsing accepts this text, as the table shows; validity asks for more, here a schema.
    EXPECT_FALSE(URL("://x").IsValid());
    EXPECT_TRUE(URL("ws://x").IsValid());
    // No "/" is added for a missing path, not even in front of a query.
    EXPECT_EQ(URL("ws://host").GetContent(), "");
    EXPECT_EQ(URL("ws://host?x=1").GetContent(), "?x=1");
    EXPECT_EQ(URL("ws://h/a%2Fb?k=v%20").GetContent(), "/a%2Fb?k=v%20");
}

// Parts present in the new text replace the old ones, absent parts stay, and query parameters are
// added behind those already there.
TEST(URLParse, ParsingIntoAFilledUrlMerges) {
    URL url("ws://u:p@h:81/a?x=1");
    ASSERT_TRUE(URL::ParseURLFromStdString("http://v@g/b?y=2", &url));
    EXPECT_EQ(url.GetSchema(), "http");
    EXPECT_EQ(url.GetHost(), "g");
    EXPECT_EQ(url.GetHostPort(), 81);  // no port text: kept
    EXPECT_EQ(url.GetUsername(), "v");
    EXPECT_EQ(url.GetPassword(), "p");  // no ":" in the user info: kept
    EXPECT_EQ(url.GetPath(), "/b");
    EXPECT_EQ(url.GetQueryParamsString(), "x=1&y=2");
    // A failed parse changes nothing.
    EXPECT_FALSE(URL::ParseURLFromStdString("bad", &url));
    EXPECT_EQ(url.ToStdString(), "http://v:p@g:81/b?x=1&y=2");
    // A null target is reported as a failure, even for a text that would parse.
    EXPECT_FALSE(URL::ParseURLFromStdString("ws://h/", nullptr));
}

TEST(URLPrint, PortRule) {
    // With true the port is printed even when it is 0. Schemas are matched by case, so "WS"
    // doesn't get the 80 of "ws".
    EXPECT_EQ(URL("WS://host").ToStdString(true), "WS://host:0");
    EXPECT_EQ(URL("ws://host:80/").ToStdString(false), "ws://host/");
    EXPECT_EQ(URL("ws://host:80/").ToStdString(true), "ws://host:80/");
    EXPECT_EQ(URL("ws://host/").ToStdString(true), "ws://host:80/");
    EXPECT_EQ(URL("ws://host:81/").ToStdString(false), "ws://host:81/");
    // No default is known for this schema, so its port is printed even with false.
    EXPECT_EQ(URL("ftp://host:21/").ToStdString(false), "ftp://host:21/");
}

TEST(URLSetters, SchemaPortUserPathAndReset) {
    URL url;
    url.SetSchema("wss");
    // A URL without a port takes the default of the schema it is given.
    EXPECT_EQ(url.GetHostPort(), 443);
    url.SetSchema("ws");
    EXPECT_EQ(url.GetHostPort(), 443);  // the port became explicit
    url.SetHost("h");
    // 443 isn't the default of "ws", so it has to be printed.
    EXPECT_EQ(url.ToStdString(), "ws://h:443");
    // Zero takes the explicit port away again; the origin check below then works with the 80 of
    // "ws".
    url.SetHostPort(0);
    EXPECT_EQ(url.ToStdString(), "ws://h");
    EXPECT_TRUE(url.IsWsSchema());
    EXPECT_TRUE(url.IsSameOrigin("ws", "h", 80));
    // Host names are compared by case, here and in operator==.
    EXPECT_FALSE(url.IsSameOrigin("ws", "H", 80));

    // Setters take plain text and escape what would break the part: "@" and ":" in the user info,
    // "?" in the path. The slashes of a path stay as they are.
    url.SetUsername("a b@c");
    url.SetPassword("p:w");
    url.SetPath("/a b/c?d");
    EXPECT_EQ(url.ToStdString(), "ws://a%20b%40c:p%3Aw@h/a%20b/c%3Fd");
    EXPECT_EQ(url.GetUsername(), "a b@c");
    EXPECT_EQ(url.GetPassword(), "p:w");
    EXPECT_EQ(url.GetPath(), "/a b/c?d");

    URL parsed("ws://me:pw@h:81/p?x=1");
    parsed.Reset();
    EXPECT_EQ(parsed.ToStdString(), "");
    EXPECT_EQ(parsed.GetQueryParamSize(), 0u);
    EXPECT_EQ(parsed.GetHostPort(), 0);
    parsed.SetSchema("ws");
    parsed.SetHost("g");
    // User name and password outlive Reset. They show only now because a URL without schema and
    // host prints as nothing.
    EXPECT_EQ(parsed.ToStdString(), "ws://me:pw@g");
}

TEST(URLCompare, QueriesAndDefaultPortsDoNotMatter) {
    EXPECT_TRUE(URL("ws://h/?a=1") == URL("ws://h/?b=2"));
    // The port takes part with its default filled in, so a missing one equals an explicit 80.
    EXPECT_TRUE(URL("ws://h/") == URL("ws://h:80/"));
    EXPECT_FALSE(URL("ws://h/") != URL("ws://h:80/"));
    EXPECT_TRUE(URL("ws://h/") != URL("ws://h:81/"));
    EXPECT_TRUE(URL("ws://h/") != URL("ws://H/"));
    EXPECT_TRUE(URL("ws://h/%41") != URL("ws://h/A"));  // stored forms are compared
    URL self("ws://h/");
    EXPECT_TRUE(self == self);
    EXPECT_FALSE(self != self);
}

TEST(URLCompat, EscapesSpacesPlusPercentAndNonASCII) {
    bool ok = false;
    // This parser takes the text as unescaped: the "%" of "%41" itself becomes %25, and each of
    // the two UTF-8 bytes at the end is escaped separately.
    const URL url = URL::ParseCompatDovrinUtilURL("http://h/a b+c%41\xC3\xA9", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(url.GetContent(), "/a%20b%2Bc%2541%C3%A9");
    // Unescaping removes exactly one level and returns the text that went in.
    EXPECT_EQ(url.GetPath(), "/a b+c%41\xC3\xA9");
}

TEST(URLValue, CopyMoveAndMovedFrom) {
    URL original("ws://u:p@h:81/a?x=1&y");
    URL copy(original);
    EXPECT_EQ(copy.ToStdString(), original.ToStdString());
    copy.AppendQueryParam("z", "2");
    EXPECT_EQ(original.GetQueryParamSize(), 2u);  // deep copy

    URL moved(std::move(copy));
    EXPECT_EQ(moved.GetQueryParamSize(), 3u);
    // The moved-from URL answers empty, ignores setters and may be copied and compared.
    EXPECT_EQ(copy.ToStdString(), "");
    EXPECT_EQ(copy.GetHost(), "");
    EXPECT_EQ(copy.GetHostPort(), 0);
    EXPECT_FALSE(copy.IsValid());
    copy.SetHost("x");
    copy.AppendQueryParam("k", "v");
    EXPECT_EQ(copy.GetHost(), "");
    // With a moved-from URL on either side, == and != are both false, so neither may be taken as
    // the negation of the other.
    EXPECT_FALSE(copy == moved);
    EXPECT_FALSE(copy != moved);
    EXPECT_TRUE(copy.begin() == copy.end());
    URL from_moved(copy);
    EXPECT_EQ(from_moved.ToStdString(), "");
    // The copy of a moved-from URL is an ordinary empty one, which compares equal to a new URL.
    EXPECT_TRUE(from_moved == URL());
    EXPECT_FALSE(moved == copy);
    URL assigned("ws://g/");
    assigned = copy;
    EXPECT_EQ(assigned.ToStdString(), "");
    copy = original;  // a new value brings the URL back
    EXPECT_EQ(copy.ToStdString(), original.ToStdString());

    URL a("ws://a/");
    URL b("ws://b/");
    a = std::move(b);
    EXPECT_EQ(a.GetHost(), "b");
    EXPECT_EQ(b.GetHost(), "a");  // move assignment exchanges
    // Self-assignment must leave the value intact.
    a = a;
    EXPECT_EQ(a.GetHost(), "b");
}

TEST(URLQuery, EscapedAppendsAndLookups) {
    URL url("ws://h/p");
    // Key and value are escaped on the way in; otherwise the "&" in the value would start a new
    // parameter.
    url.AppendQueryParam("a b", "x&y");
    EXPECT_EQ(url.GetQueryParamsString(), "a%20b=x%26y");
    EXPECT_TRUE(url.HasQueryParam("a b"));
    EXPECT_EQ(url.GetQueryParamValue("a b"), "x&y");

    // Stores the key as given, without escaping, so a lookup by that plain text doesn't find it.
    url.AppendEncodeQueryParam("c d", "v");
    EXPECT_FALSE(url.HasQueryParam("c d"));
    EXPECT_EQ(url.GetQueryParamsString(), "a%20b=x%26y&c d=v");

    URL dup;
    dup.AppendQueryParam("k", "1");
    dup.AppendQueryParam("k", "2");
    dup.AppendQueryParam("j", "3");
    // Of duplicate keys the first one answers, while RemoveParam below takes out both.
    EXPECT_EQ(dup.GetQueryParamValue("k"), "1");
    EXPECT_EQ(dup.GetQueryParamSize(), 3u);
    dup.RemoveParam("k");
    EXPECT_EQ(dup.GetQueryParamsString(), "j=3");
    // A missing key gives the same empty text as one without a value; HasQueryParam tells them
    // apart.
    EXPECT_EQ(dup.GetQueryParamValue("missing"), "");
}

TEST(URLQuery, ValuesReadBackUnescapedWithoutPlusToSpace) {
    URL url("ws://h/?v=a+b&w=a%2Bb&n&e=");
    // "+" stays a plus and isn't read as a space. Both spellings read the same here, yet the
    // printed query keeps each as it was written.
    EXPECT_EQ(url.GetQueryParamValue("v"), "a+b");
    EXPECT_EQ(url.GetQueryParamValue("w"), "a+b");
    EXPECT_TRUE(url.HasQueryParam("n"));
    EXPECT_EQ(url.GetQueryParamValue("n"), "");
    EXPECT_EQ(url.GetQueryParamsString(), "v=a+b&w=a%2Bb&n&e=");
}

TEST(URLQuery, SetPathAndQueryParamsAndAppendQueryString) {
    URL url("ws://h/old?a=0");
    // Replaces the path but adds to the query, so "a=0" from the old text survives.
    url.SetPathAndQueryParams("/p?x=1");
    EXPECT_EQ(url.GetContent(), "/p?a=0&x=1");
    // An empty query after the "?" neither adds nor clears parameters.
    url.SetPathAndQueryParams("/q?");
    EXPECT_EQ(url.GetContent(), "/q?a=0&x=1");
    // The space isn't escaped here, unlike with SetPath.
    url.SetPathAndQueryParams("/with space");
    EXPECT_EQ(url.GetContent(), "/with space?a=0&x=1");
    url.AppendQueryString("&&b&&");
    EXPECT_EQ(url.GetQueryParamsString(), "a=0&x=1&b");
    url.ClearQueryParams();
    EXPECT_EQ(url.GetContent(), "/with space");
}

}  // namespace
