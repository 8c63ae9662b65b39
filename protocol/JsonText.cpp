#include "protocol/JsonText.h"

#include <exception>
#include <memory>

std::string compactJson(const Json::Value& value) {
    // Only read after it is made, so every thread may share it.
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        b["commentStyle"] = "None";
        b["emitUTF8"] = true;
        return b;
    }();
    return Json::writeString(builder, value);
}

std::string compactJsonLine(const Json::Value& value) {
    return compactJson(value) + "\n";
}

bool parseStrictJson(const char* begin, const char* end, Json::Value& root) {
    // One reader per thread: readers keep state between calls.
    thread_local const std::unique_ptr<Json::CharReader> reader = [] {
        Json::CharReaderBuilder b;
        Json::CharReaderBuilder::strictMode(&b.settings_);
        return std::unique_ptr<Json::CharReader>(b.newCharReader());
    }();
    try {
        return reader->parse(begin, end, &root, nullptr);
    } catch (const std::exception&) {
        // The reader throws instead of failing on some inputs (nesting too deep).
        return false;
    }
}

bool parseStrictJson(const std::string& text, Json::Value& root) {
    return parseStrictJson(text.data(), text.data() + text.size(), root);
}
