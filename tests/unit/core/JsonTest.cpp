// The bounds of every parse of outside JSON: nesting depth, keys per object, elements of a
// top-level array and the memory estimate, each refused while the text is read.

#include "core/Json.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace pb;

namespace {

// levels arrays (or objects) in each other.
std::string Nested(int levels, bool objects = false)
{
    std::string text;
    for (int i = 1; i < levels; ++i)
        text += objects ? R"({"a":)" : "[";
    text += objects ? "{}" : "[]";
    for (int i = 1; i < levels; ++i)
        text += objects ? "}" : "]";
    return text;
}

std::string ObjectOfKeys(size_t keys)
{
    std::string text = "{";
    for (size_t i = 0; i < keys; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return text + "}";
}

std::string ListOf(size_t count, const std::string& element)
{
    std::string text = "[";
    for (size_t i = 0; i < count; ++i)
        text += (i ? "," : "") + element;
    return text + "]";
}

// The most empty arrays a list may hold: the list is 3n + 1 bytes of text and is estimated at
// 64 bytes for itself and for each of them.
size_t MostEmptyArrays()
{
    size_t n = 0;
    while (64 * (n + 2) <= kJsonCostPerByte * (3 * (n + 1) + 1) + kJsonCostAllowance)
        ++n;
    return n;
}

// What the parse of text refuses: "" when it parses.
std::string Refusal(const std::string& text, size_t maxItems = SIZE_MAX)
{
    try {
        ParseJson(text, maxItems);
    } catch (const EJsonBound& e) {
        return e.what();
    }
    return "";
}

TEST(JsonBounds, EachBoundTakesItsLimitAndRefusesOneMore)
{
    const std::string tooDeep = "JSON nested deeper than 64 levels";
    const std::string tooManyKeys = "JSON object with more than 1000 keys";
    const std::string tooDense = "JSON too dense: its value would take more than 16 times its text in memory";
    const size_t arrays = MostEmptyArrays();
    const struct {
        const char* what;
        std::string text;
        std::string refusal;
    } cases[] = {
        { "64 arrays in each other", Nested(64), "" },
        { "65 arrays in each other", Nested(65), tooDeep },
        { "64 objects in each other", Nested(64, true), "" },
        { "65 objects in each other", Nested(65, true), tooDeep },
        { "10,000 arrays in each other (20 KB)", Nested(10000), tooDeep },
        { "an object of 1000 keys", ObjectOfKeys(1000), "" },
        { "an object of 1001 keys", ObjectOfKeys(1001), tooManyKeys },
        { "two objects of 1000 keys each", "[" + ObjectOfKeys(1000) + "," + ObjectOfKeys(1000) + "]", "" },
        { "1000 keys around an object of 1000", R"({"inner":)" + ObjectOfKeys(1000) + "," + ObjectOfKeys(999).substr(1),
            "" },
        { "empty arrays up to the estimate", ListOf(arrays, "[]"), "" },
        { "one empty array more", ListOf(arrays + 1, "[]"), tooDense },
        { "1 MiB of empty strings", ListOf(350000, R"("")"), tooDense },
        // The densest text that passes, as large as a text message may be.
        { "4 MiB of numbers", ListOf(2 << 20, "0"), "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Refusal(c.text), c.refusal);
    }
}

TEST(JsonBounds, ATopLevelArrayHoldsAtMostItsItems)
{
    const struct {
        const char* what;
        std::string text;
        bool refused;
    } cases[] = {
        { "3 numbers", "[1,2,3]", false },
        { "4 numbers", "[1,2,3,4]", true },
        { "4 objects", "[{},{},{},{}]", true },
        { "4 arrays", "[[],[],[],[]]", true },
        { "4 elements inside one", "[[1,2,3,4]]", false },
        { "an object of 4 keys", R"({"a":1,"b":2,"c":3,"d":4})", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            ParseJson(c.text, 3);
            EXPECT_FALSE(c.refused);
        } catch (const EJsonTooManyItems& e) {
            EXPECT_TRUE(c.refused);
            EXPECT_STREQ(e.what(), "JSON array with more than 3 elements");
        }
    }
}

TEST(JsonBounds, ATextIsRefusedAsSoonAsItPassesABound)
{
    // A list of far more numbers than allowed, of which only the first few are ever read.
    const std::string huge = ListOf(4 << 20, "0");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i)
        EXPECT_THROW(ParseJson(huge, 10), EJsonTooManyItems);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(JsonBounds, PartsAFilterDropsCountOnlyForTheDepth)
{
    const auto keepTop = [](int depth, Json::parse_event_t, Json&) { return depth == 0; };
    // Dropped keys and values cost nothing, however many or dense...
    std::string dense = ObjectOfKeys(5000);
    dense.back() = ',';
    dense += R"("a":)" + ListOf(300000, "[]") + "}";
    EXPECT_EQ(ParseJson(dense, keepTop), Json::object());
    EXPECT_EQ(Refusal(dense), "JSON object with more than 1000 keys");
    // ...but no text nests deeper than the bound, kept or not.
    EXPECT_THROW(ParseJson(R"({"a":)" + Nested(64) + "}", keepTop), EJsonBound);
    EXPECT_EQ(ParseJson(R"({"a":)" + Nested(63) + "}", keepTop), Json::object());
}

} // namespace

namespace {

// A text serialised into pieces is DumpJson's text, cut into pieces of at most kJsonPieceSize
// bytes, none empty; escapes and replaced bytes that fall on a piece's end are kept whole.
TEST(JsonPieces, PiecesJoinToTheDumpedTextWithinTheirSize)
{
    Json numbers = Json::array();
    for (int i = 0; i < 300000; ++i)
        numbers.push_back(i * 1.5);
    const struct {
        const char* what;
        Json value;
    } cases[] = {
        { "empty object", Json::object() },
        { "small reply", Json { { "id", "7" }, { "type", "message" }, { "data", { { "pong", nullptr } } } } },
        { "invalid UTF-8 and controls", Json { { "s", std::string("a\xff\xc3(\x01\n\"\\\xe2\x82", 10) } } },
        { "escapes over many pieces", Json { { "s", std::string(3u << 20, '"') }, { "t", std::string(5, '\x02') } } },
        { "bytes to replace over many pieces", Json(std::string(1u << 20, '\x80')) },
        { "many values", numbers },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> more;
        std::string joined = DumpJsonPieces(c.value, more);
        EXPECT_LE(joined.size(), 64u << 10);
        for (const auto& piece : more) {
            EXPECT_FALSE(piece.empty());
            EXPECT_LE(piece.size(), kJsonPieceSize);
            joined += piece;
        }
        EXPECT_TRUE(joined == DumpJson(c.value)) << joined.size() << " bytes joined";
    }
}

} // namespace
