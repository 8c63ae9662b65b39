/*
 * Checks a sonavelctl command line against a fixed table of families and actions before anything
 * is sent to the server. It also holds small helpers the command files share: reading the first
 * line of a file, and taking text or arrays out of JSON replies without failing on members that
 * are missing or of the wrong type.
 */
#include "clients/ctl/CtlCommands.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

namespace {

// The argument count one action accepts, checked in checkCtlCommand.
struct Shape {
    size_t minArgs;  // words after the family name, the action included
    // When true, minArgs is only a lower bound and more words pass; when false the count must
    // equal minArgs.
    bool anyCount;
};

// Example: "groups add-members G1 D1 D2" gives 4 words after the family, at least 3 and anyCount,
// so it passes; "groups add G1" gives 2, fewer than 3, so it fails.
const std::map<std::string, std::map<std::string, Shape>> kCommands = {
    {"endpoints", {{"list", {1, false}}, {"remove", {2, true}}}},
    {"groups",
     {{"list", {1, false}},
      {"add", {3, false}},
      {"rename", {3, false}},
      {"delete", {2, false}},
      {"clear", {1, false}},
      {"add-members", {3, true}},
      {"remove-members", {3, true}}}},
    {"accounts",
     {{"list", {1, false}},
      {"add", {2, false}},
      {"remove", {2, false}},
      {"set-groups", {2, true}},
      {"password", {1, false}},
      {"passwd", {1, false}}}},
    {"schedules",
     {{"add", {1, false}}, {"list", {1, false}}, {"stop", {2, false}}, {"delete", {2, false}}}},
    {"notices", {{"show", {1, false}}, {"stop", {1, false}}}},
};

}  // namespace

std::string checkCtlCommand(const std::vector<std::string>& words) {
    if (words.empty()) {
        return "no command given";
    }
    const std::string& family = words[0];
    // watch and upload have no action word, so they are checked here rather than in kCommands.
    if (family == "watch") {
        return words.size() == 1 ? "" : "watch takes no arguments";
    }
    if (family == "upload") {
        return words.size() == 2 ? "" : "upload needs exactly one file";
    }
    const auto f = kCommands.find(family);
    if (f == kCommands.end()) {
        return "unknown command: " + family;
    }
    if (words.size() < 2) {
        return family + " needs an action";
    }
    const auto a = f->second.find(words[1]);
    if (a == f->second.end()) {
        return "unknown action: " + family + " " + words[1];
    }
    // n counts the action and its arguments, the same way minArgs does.
    const size_t n = words.size() - 1;
    if (n < a->second.minArgs || (!a->second.anyCount && n > a->second.minArgs)) {
        return "wrong number of arguments for " + family + " " + words[1];
    }
    return "";
}

bool readFirstLine(const std::string& path, std::string& line, std::string& error) {
    // errno is cleared so that strerror describes a failure of this open and not an earlier one.
    errno = 0;
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!std::getline(in, line)) {
        // An empty file makes getline fail without bad(), so it is reported as empty rather than
        // with an errno text.
        error =
            "cannot read " + path + ": " + (in.bad() ? std::strerror(errno) : "the file is empty");
        return false;
    }
    // Drops the carriage return of a CRLF line end, so a password file written on Windows reads
    // the same.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

std::string jsonText(const Json::Value& object, const char* key) {
    // The type checks come first, so a reply that is not an object, or a member that is not text,
    // gives empty text.
    if (!object.isObject() || !object[key].isString()) {
        return "";
    }
    return object[key].asString();
}

Json::Value jsonList(const Json::Value& reply, const char* key) {
    if (reply.isObject() && reply[key].isArray()) {
        return reply[key];
    }
    return Json::Value(Json::arrayValue);
}
