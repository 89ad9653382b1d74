/*
 * Checks how the head of an HTTP request is parsed from a string, first by status alone and then
 * by the fields it fills in. One table pairs raw bytes with the expected status, and another pairs
 * header lines with the origin read from the parsed request. The remaining tests look at the
 * request line, header lookup and comma-separated tokens. Tests that read the request assert a
 * complete parse first, since the later checks depend on it.
 */
#include "server/HttpRequestParser.h"

#include <gtest/gtest.h>

using namespace pb;

namespace {

struct ParseCase {
    const char* name;
    std::string bytes;
    HttpParseStatus status;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of ParseCase. A
// failure then shows the case name instead of a dump of the struct.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class HttpStatusTest : public ::testing::TestWithParam<ParseCase> { };

TEST_P(HttpStatusTest, GivesStatus)
{
    THttpRequest request;
    // The limit of 256 bytes is low enough for the 300-letter cases to pass it; the other tests
    // leave the argument out.
    EXPECT_EQ(ParseHttpRequestHead(GetParam().bytes, request, 256), GetParam().status);
}

// The too-large cases have no end of head, so only their length sets them apart from the
// incomplete ones. The value with a NUL needs its explicit length, 16 bytes of request line plus
// 10, because a plain literal would be cut at the NUL. The names contain blanks, so they are not
// used as test names.
INSTANTIATE_TEST_SUITE_P(Cases, HttpStatusTest,
    ::testing::Values(ParseCase { "complete", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", HttpParseStatus::Complete },
        ParseCase { "bare line feeds", "GET / HTTP/1.1\nHost: x\n\n", HttpParseStatus::Complete },
        ParseCase { "leading empty lines", "\r\n\r\nGET / HTTP/1.0\r\n\r\n", HttpParseStatus::Complete },
        ParseCase { "empty", "", HttpParseStatus::Incomplete },
        ParseCase { "request line only", "GET / HTTP/1.1\r\n", HttpParseStatus::Incomplete },
        ParseCase { "head not ended", "GET / HTTP/1.1\r\nHost: x\r\n", HttpParseStatus::Incomplete },
        ParseCase { "too large", "GET / HTTP/1.1\r\nX: " + std::string(300, 'a'), HttpParseStatus::TooLarge },
        ParseCase { "too large request line", "GET /" + std::string(300, 'a'), HttpParseStatus::TooLarge },
        ParseCase { "two words", "GET /\r\n\r\n", HttpParseStatus::Malformed },
        ParseCase { "four words", "GET / x HTTP/1.1\r\n\r\n", HttpParseStatus::Malformed },
        ParseCase { "unknown version", "GET / HTTP/2.0\r\n\r\n", HttpParseStatus::Malformed },
        ParseCase { "blank before colon", "GET / HTTP/1.1\r\nOrigin : x\r\n\r\n", HttpParseStatus::Malformed },
        ParseCase { "no colon", "GET / HTTP/1.1\r\nOrigin\r\n\r\n", HttpParseStatus::Malformed },
        ParseCase { "folded line", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", HttpParseStatus::Malformed },
        ParseCase {
            "control in value", std::string("GET / HTTP/1.1\r\nA: b\0c\r\n\r\n", 26), HttpParseStatus::Malformed },
        ParseCase { "control in method", "G\x01T / HTTP/1.1\r\n\r\n", HttpParseStatus::Malformed }));

TEST(HttpRequestParserTest, KeepsRequestLineHeadersAndHeadLength)
{
    const std::string head = "GET /getInstances?x=1 HTTP/1.1\r\nHost: localhost:8443\r\nX-Two:  a b \t\r\n\r\n";
    THttpRequest request;
    ASSERT_EQ(ParseHttpRequestHead(head + "frame bytes", request), HttpParseStatus::Complete);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/getInstances?x=1");
    EXPECT_EQ(request.version, "HTTP/1.1");
    // The text appended after the empty line is not counted, so headLength is the offset where the
    // following bytes start.
    EXPECT_EQ(request.headLength, head.size());
    ASSERT_EQ(request.headers.size(), 2u);
    EXPECT_EQ(request.headers[1].name, "X-Two");
    EXPECT_EQ(request.headers[1].value, "a b");
    // Find ignores the case of the name while FindExact does not. The assertion guards the
    // dereference on the next line.
    ASSERT_NE(request.Find("host"), nullptr);
    EXPECT_EQ(*request.Find("host"), "localhost:8443");
    EXPECT_EQ(request.FindExact("host"), nullptr);
}

TEST(HttpRequestParserTest, ReadsTokenLists)
{
    THttpRequest request;
    ASSERT_EQ(ParseHttpRequestHead(
                  "GET / HTTP/1.1\r\nConnection: keep-alive, Upgrade\r\nupgrade: WebSocket\r\n\r\n", request),
        HttpParseStatus::Complete);
    // Header names and tokens both match without regard to case: the second header is sent as
    // "upgrade: WebSocket".
    EXPECT_TRUE(request.HasToken("Connection", "upgrade"));
    EXPECT_TRUE(request.HasToken("Upgrade", "websocket"));
    EXPECT_FALSE(request.HasToken("Connection", "close"));
}

struct OriginCase {
    const char* name;
    // Complete header lines, each with its own line end; the test adds the request line before
    // them and the empty line after.
    std::string headers;
    std::string origin;
};

void PrintTo(const OriginCase& c, std::ostream* os)
{
    *os << c.name;
}

class OriginTest : public ::testing::TestWithParam<OriginCase> { };

TEST_P(OriginTest, FindsOrigin)
{
    THttpRequest request;
    ASSERT_EQ(
        ParseHttpRequestHead("GET / HTTP/1.1\r\n" + GetParam().headers + "\r\n", request), HttpParseStatus::Complete);
    // An empty string means no origin was found. Unlike Find, this lookup wants the exact spelling
    // "Origin", and the first of several wins.
    EXPECT_EQ(RequestOrigin(request), GetParam().origin);
}

INSTANTIATE_TEST_SUITE_P(Cases, OriginTest,
    ::testing::Values(OriginCase { "plain", "Origin: https://a.example\r\n", "https://a.example" },
        OriginCase { "blanks around, port kept", "Origin:    https://a.example:8443   \r\n", "https://a.example:8443" },
        OriginCase { "no blank", "Origin:https://a.example\r\n", "https://a.example" },
        OriginCase { "lower case name is missing", "origin: https://a.example\r\n", "" },
        OriginCase { "upper case name is missing", "ORIGIN: https://a.example\r\n", "" },
        OriginCase { "first of two", "Origin: https://one\r\nOrigin: https://two\r\n", "https://one" },
        OriginCase { "only blanks trimmed, not tabs", "Origin: \thttps://a\r\n", "\thttps://a" },
        OriginCase { "absent", "Host: x\r\n", "" }));

} // namespace
