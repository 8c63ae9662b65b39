/*
 * Turns texts from peers and JSON values into strings a log line can hold. isPlainWord lets short
 * texts made only of letters, digits and "-_.@" through bare. logText quotes and escapes
 * everything else and cuts it at kLogTextBytes through shownBytes. logValue applies logText to
 * each shown list item, or to a value's compact JSON.
 */
#include "server/core/LogText.h"

#include <cstdio>

#include "protocol/JsonText.h"
#include "server/core/TextChecks.h"

namespace {

bool isPlainWord(const std::string& text) {
    if (text.empty() || text.size() > kLogTextBytes) {
        return false;
    }
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '@';
        if (!plain) {
            return false;
        }
    }
    return true;
}

// Cut before kLogTextBytes, never inside a UTF-8 sequence.
size_t shownBytes(const std::string& text, bool utf8) {
    if (text.size() <= kLogTextBytes) {
        return text.size();
    }
    size_t end = kLogTextBytes;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut lands on a lead byte. For
    // example, in a 90-byte text whose byte 80 continues a sequence begun at byte 78, end drops to
    // 78. Invalid text is cut at exactly 80, because its high bytes are escaped anyway.
    while (utf8 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return end;
}

}  // namespace

std::string logText(const std::string& text) {
    if (isPlainWord(text)) {
        return text;
    }
    // Bytes of a broken sequence are shown as escapes, never passed on.
    const bool utf8 = isValidUtf8(text);
    const size_t shown = shownBytes(text, utf8);
    std::string out = "\"";
    for (size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    // The marker gives the full size: a 200-byte text ends with ...(200 bytes).
    if (shown < text.size()) {
        out += "...(" + std::to_string(text.size()) + " bytes)";
    }
    return out;
}

std::string logValue(const Json::Value& value) {
    if (value.isArray()) {
        std::string out = "[";
        Json::ArrayIndex shown = 0;
        for (const auto& item : value) {
            if (shown == kLogListItems) {
                out += ",...(" + std::to_string(value.size()) + " items)";
                break;
            }
            out += shown++ == 0 ? "" : ",";
            // A nested list or object is shown as its compact JSON text, which logText then quotes
            // and cuts on its own.
            out += logText(item.isArray() || item.isObject() ? compactJson(item) : item.asString());
        }
        return out + "]";
    }
    if (value.isObject()) {
        return logText(compactJson(value));
    }
    return logText(value.asString());
}
