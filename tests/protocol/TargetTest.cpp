/*
 * Tests parseTarget, which reads a policy and a dst list from JSON text into a Target, and
 * Target::matches, which decides from the policy, dst, an id and groups whether that id is
 * addressed. Each table row gives text or fields and the expected result.
 */
#include "protocol/Target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TargetCase {
    std::string text;
    bool parsed;
    TargetPolicy policy;
    std::vector<std::string> dst;
};

}  // namespace

TEST(ParseTarget, Table) {
    // A missing, unknown, non-string or differently cased policy gives ToAll, which keeps no dst;
    // a dst that is not an array gives an empty list; text that does not parse gives ToAll with no
    // dst.
    const std::vector<TargetCase> cases = {
        {R"({"policy":"to-group","dst":["g1","g2"]})", true, ToGroup, {"g1", "g2"}},
        {R"({"policy":"to-target","dst":["b","a","b"]})", true, ToTarget, {"b", "a", "b"}},
        {R"({"policy":"to-all","dst":["a"]})", true, ToAll, {}},
        {R"({"dst":["a"]})", true, ToAll, {}},
        {R"({"policy":"TO-GROUP","dst":["g1"]})", true, ToAll, {}},
        {R"({"policy":2,"dst":["a"]})", true, ToAll, {}},
        {R"({"policy":"to-target","dst":"a"})", true, ToTarget, {}},
        {R"({"policy":"to-target","dst":{"0":"a"}})", true, ToTarget, {}},
        {R"({"policy":"to-target","dst":[]})", true, ToTarget, {}},
        {R"({"policy":"to-target"})", true, ToTarget, {}},
        // Numbers have a text form; arrays and objects name no one.
        {R"({"policy":"to-target","dst":[7,"a",["x"],{"y":1}]})", true, ToTarget, {"7", "a"}},
        {R"([{"policy":"to-group","dst":["g1"]}])", false, ToAll, {}},
        {"", false, ToAll, {}},
        {"to-group", false, ToAll, {}},
        {R"({"policy":"to-group","dst":["g1"]} // c)", false, ToAll, {}},
        {R"({"policy":"to-group","dst":["g1"]})"
         "\n",
         true,
         ToGroup,
         {"g1"}},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.text);
        Target target;
        // src is set first to show that parseTarget leaves it untouched.
        target.src = "kept";
        EXPECT_EQ(c.parsed, parseTarget(c.text, target));
        EXPECT_EQ(c.policy, target.policy);
        EXPECT_EQ(c.dst, target.dst);
        EXPECT_EQ("kept", target.src);
    }
}

TEST(TargetMatches, Table) {
    struct Case {
        TargetPolicy policy;
        std::vector<std::string> dst;
        std::string id;
        std::vector<std::string> groups;
        bool matches;
    };
    // ToAll matches any id; ToTarget compares the id exactly, case included; ToGroup looks only at
    // the groups, never the id. An empty id matches no ToTarget dst, but an empty group name can
    // match, and an unknown policy never matches.
    const std::vector<Case> cases = {
        {ToAll, {}, "d1", {}, true},
        {ToAll, {"other"}, "", {}, true},
        {ToTarget, {"d1", "d2"}, "d2", {}, true},
        {ToTarget, {"d1"}, "d2", {"d1"}, false},
        {ToTarget, {}, "d1", {}, false},
        {ToTarget, {""}, "", {}, false},
        {ToTarget, {"D1"}, "d1", {}, false},
        {ToGroup, {"g1", "g2"}, "d1", {"g0", "g2"}, true},
        {ToGroup, {"g1"}, "d1", {"g2"}, false},
        {ToGroup, {"g1"}, "d1", {}, false},
        {ToGroup, {"d1"}, "d1", {}, false},
        {ToGroup, {}, "d1", {"g1"}, false},
        {ToGroup, {""}, "", {""}, true},
        {static_cast<TargetPolicy>(7), {"d1"}, "d1", {"d1"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "policy " << c.policy << ", id '" << c.id << "'");
        Target target;
        target.policy = c.policy;
        target.dst = c.dst;
        EXPECT_EQ(c.matches, target.matches(c.id, c.groups));
    }
}
