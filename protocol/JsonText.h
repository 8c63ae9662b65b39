#pragma once
// JSON as text, written and read the same way by the server and its clients.
// Pure functions; any thread.

#include <json/json.h>

#include <string>

// Compact single-line text; bytes of strings are written as they are (only
// quotes, backslashes and control characters are escaped), so any id reads
// back exactly.
std::string compactJson(const Json::Value& value);

// compactJson followed by one line feed: the form a frame carries and the
// server stores.
std::string compactJsonLine(const Json::Value& value);

// Strict parse: no comments, an object or array root, nothing but white space
// after it, no key twice. False, never an exception, on anything else.
bool parseStrictJson(const char* begin, const char* end, Json::Value& root);
bool parseStrictJson(const std::string& text, Json::Value& root);
