/*
 * Tests that compactJson writes values without spaces, with sorted keys and string bytes kept, and
 * that compactJsonLine adds a newline. It also tests that parseStrictJson, in both its string and
 * pointer-range forms, accepts only a single whole object or array.
 */
#include "protocol/JsonText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(JsonText, CompactJsonMatchesStoredForm) {
    Json::Value obj;
    obj["b"] = 1;
    // Keys are set as b then a but must come out as a then b.
    obj["a"] = Json::Value(Json::arrayValue);
    Json::Value odd;
    // Holds UTF-8, a byte outside UTF-8, a quote, a backslash and a tab, to show which bytes get
    // escaped.
    odd["id"] = "Aula \xC3\xA9t\xC3\xA9 \xFF q\"b\\s\t";
    struct Case {
        Json::Value value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {obj, "{\"a\":[],\"b\":1}"},
        {Json::Value(), "null"},
        {Json::Value("x"), "\"x\""},
        // Bytes of strings are kept, escapes only where JSON needs them.
        {odd, "{\"id\":\"Aula \xC3\xA9t\xC3\xA9 \xFF q\\\"b\\\\s\\t\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(compactJson(c.value), c.text);
        EXPECT_EQ(compactJsonLine(c.value), c.text + "\n");
    }
}

TEST(JsonText, StrictReaderTakesOnlyWholeObjectsAndArrays) {
    struct Case {
        std::string text;
        bool parsed;
    };
    // Rejected: empty text, scalar roots, comments, trailing text, a second value, duplicate keys,
    // a trailing comma, single quotes, an unclosed array and deep nesting.
    const std::vector<Case> cases = {
        {"{\"a\":1}", true},
        {"[1]\n", true},
        {" [\"x\", {\"y\": null}] \t\n", true},
        {"", false},
        {"42", false},
        {"\"text\"", false},
        {"null", false},
        {"{\"a\":1} // c", false},
        {"/* c */ {\"a\":1}", false},
        {"{\"a\":1} x", false},
        {"[1] [2]", false},
        {"{\"a\":1,\"a\":2}", false},
        {"[1,]", false},
        {"{'a':1}", false},
        {"[\"a\"", false},
        {std::string(100000, '['), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        Json::Value fromText;
        EXPECT_EQ(c.parsed, parseStrictJson(c.text, fromText));
        Json::Value fromRange;
        // The pointer-range form must agree with the string form, and both must give the same
        // value.
        EXPECT_EQ(c.parsed,
                  parseStrictJson(c.text.data(), c.text.data() + c.text.size(), fromRange));
        if (c.parsed) {
            EXPECT_EQ(fromText, fromRange);
        }
    }
    Json::Value round;
    Json::Value value;
    // The explicit length of 8 keeps the embedded NUL and the bytes after it, which must survive
    // writing and reading back.
    value["id"] = std::string("nul\0id \xFF", 8);
    ASSERT_TRUE(parseStrictJson(compactJsonLine(value), round));
    EXPECT_EQ(round, value);
}
