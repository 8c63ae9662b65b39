/*
 * Tests the stored text forms of group member lists and account group lists, and how Request field
 * readers treat wrong JSON types. Member lists are written by membersText as a compact JSON array
 * plus a line feed, or "null\n" when empty. parseMembers must turn that text back into the same
 * list for any bytes, and return an empty list for text it cannot read. Account groups are joined
 * with a comma after every id. The last test builds a Request with no connection and counts the
 * log lines it prints to stdout.
 */
#include <gtest/gtest.h>

#include <memory>

#include "server/core/AccountGroups.h"
#include "server/core/EndpointGroup.h"
#include "server/core/Request.h"

namespace {

// Counts matches of needle in text. The search restarts one byte past each hit, so overlapping
// matches count: "aa" is found twice in "aaa".
int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) {
        ++n;
    }
    return n;
}

}  // namespace

TEST(RecordsTest, MemberTextIsCompactArrayOrNullWithLineFeed) {
    struct Case {
        std::vector<std::string> members;
        std::string text;
    };
    // The last case shows a quote and a backslash inside an id being escaped in the text.
    const Case cases[] = {
        {{}, "null\n"},
        {{"d1"}, "[\"d1\"]\n"},
        {{"d1", "d2", "d3"}, "[\"d1\",\"d2\",\"d3\"]\n"},
        {{"a\"b", "c\\d"}, "[\"a\\\"b\",\"c\\\\d\"]\n"},
    };
    for (const auto& c : cases) {
        EndpointGroup g;
        g.members = c.members;
        EXPECT_EQ(g.membersText(), c.text);
        // parseMembers must undo membersText exactly, so "null\n" reads back as an empty list, not
        // as one "null" member.
        EXPECT_EQ(EndpointGroup::parseMembers(c.text), c.members);
    }
}

TEST(RecordsTest, OddMemberIdsRoundTrip) {
    EndpointGroup g;
    // The NUL id is built with an explicit length of 6 so the std::string keeps the byte after the
    // NUL. Raw high bytes, non-ASCII text, control characters and statement text must all survive
    // the round trip.
    g.members = {"o'brien",   std::string("nul\0id", 6),  "\xff\xfe raw", "naïve 端末",
                 "tab\tnl\n", "'); drop table groups; --"};
    EXPECT_EQ(EndpointGroup::parseMembers(g.membersText()), g.members);
}

TEST(RecordsTest, UnreadableMemberTextsGiveNoMembers) {
    const std::string texts[] = {
        "", "null\n", "garbage", "{\"a\":1}", "\"just text\"", "[\"a\"", std::string(100000, '['),
    };
    for (const auto& text : texts) {
        // Only the first 20 characters are printed, because one input is 100000 brackets long.
        EXPECT_TRUE(EndpointGroup::parseMembers(text).empty()) << text.substr(0, 20);
    }
    // Elements that are not plain values are skipped, the rest kept.
    EXPECT_EQ(EndpointGroup::parseMembers("[\"a\",[\"x\"],{\"y\":1},7]"),
              (std::vector<std::string>{"a", "7"}));
}

// A duplicate add and the removal of an absent id both return false and leave the list as it was.
// Once the last member is removed, the text goes back to "null\n".
TEST(RecordsTest, MemberListEditsKeepOrderAndUniqueness) {
    EndpointGroup g;
    EXPECT_TRUE(g.addMember("a"));
    EXPECT_TRUE(g.addMember("b"));
    EXPECT_FALSE(g.addMember("a"));
    EXPECT_EQ(g.members, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(g.removeMember("zz"));
    EXPECT_TRUE(g.removeMember("a"));
    EXPECT_TRUE(g.removeMember("b"));
    EXPECT_EQ(g.membersText(), "null\n");
}

TEST(RecordsTest, AccountGroupsTextJoinsAndSplitsWithTrailingComma) {
    struct Case {
        std::vector<std::string> ids;
        std::string text;
    };
    const Case cases[] = {
        {{}, ""},
        {{"g1"}, "g1,"},
        {{"g1", "g2"}, "g1,g2,"},
        {{"o'q", "x y"}, "o'q,x y,"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(joinAccountGroups(c.ids), c.text);
        // The join puts a comma after every id, so an empty list gives empty text and {"g1"} gives
        // "g1,". The split must undo it.
        EXPECT_EQ(splitAccountGroups(c.text), c.ids);
    }
    // Texts written by hand or by older tools: empty pieces are left out.
    EXPECT_EQ(splitAccountGroups(",g1,,g2"), (std::vector<std::string>{"g1", "g2"}));
}

// Every field read of the wrong type reads as absent and logs once per request.
TEST(RecordsTest, WrongFieldTypesReadAsAbsentAndLogOnce) {
    struct Case {
        std::string msgText;
        std::string text;
        std::vector<std::string> texts;
        int64_t size;
        int logLines;
    };
    // Worked cases: numbers and booleans read as text ("12", "1", "true"). 5.0 reads as 5, but 5.5
    // and 1e30 read as 0 and log. Three wrong fields in one request still give one log line. A
    // message that is not an object logs once.
    const Case cases[] = {
        {"{\"t\":\"x\",\"l\":[\"a\",\"b\"],\"n\":5}", "x", {"a", "b"}, 5, 0},
        {"{\"t\":12,\"l\":[1,true],\"n\":5.0}", "12", {"1", "true"}, 5, 0},
        {"{}", "", {}, 0, 0},
        {"{\"t\":null,\"l\":null,\"n\":null}", "", {}, 0, 0},
        {"{\"t\":{\"o\":1},\"l\":\"a\",\"n\":\"5\"}", "", {}, 0, 1},
        {"{\"t\":[\"x\"],\"l\":{\"a\":1},\"n\":[5]}", "", {}, 0, 1},
        {"{\"t\":\"x\",\"l\":[\"a\",{\"b\":1},\"c\"],\"n\":5.5}", "x", {"a", "c"}, 0, 1},
        {"{\"n\":1e30}", "", {}, 0, 1},
        {"[1,2]", "", {}, 0, 1},
        {"\"text\"", "", {}, 0, 1},
        {"7", "", {}, 0, 1},
    };
    // The Request is built on a null connection. Only its field readers are exercised.
    std::shared_ptr<Connection> none;
    const std::string connId = "c1";
    const std::string cmd = "some-cmd";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msgText);
        Json::Value msg;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        ASSERT_TRUE(
            reader->parse(c.msgText.data(), c.msgText.data() + c.msgText.size(), &msg, &errors));
        // Capture starts before the Request is built and covers all three reads, so every "bad
        // field" line for this case is counted.
        testing::internal::CaptureStdout();
        Request req(none, connId, cmd, msg, nullptr, 0);
        EXPECT_EQ(req.text("t"), c.text);
        EXPECT_EQ(req.texts("l"), c.texts);
        EXPECT_EQ(req.int64("n"), c.size);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count(log, "bad field: some-cmd"), c.logLines) << log;
    }
}
