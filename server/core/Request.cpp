/*
 * Reads typed fields out of one command's JSON message without throwing. Every reader goes through
 * find, which yields null unless the message is an object. A field of the wrong type comes back as
 * that reader's empty value, and badField logs it. The mutable logged_ flag keeps this to one
 * warning per request, naming the command, the first bad field and the connection.
 */
#include "server/core/Request.h"

#include <cstring>

#include "common/Logger.h"

namespace {

bool isPlain(const Json::Value& v) {
    return !v.isArray() && !v.isObject();
}

}  // namespace

Request::Request(const std::shared_ptr<Connection>& conn, const std::string& connId,
                 const std::string& cmd, const Json::Value& msg, const uint8_t* binary,
                 int32_t length)
    : conn(conn), connId(connId), cmd(cmd), binary(binary), length(length), msg_(msg) {
    // A null message counts as a command without fields and is not logged; an array, text or
    // number is logged once under "msg", and find then reads every field as absent.
    if (!msg_.isNull() && !msg_.isObject()) {
        badField("msg");
    }
}

const Json::Value* Request::find(const char* key) const {
    if (!msg_.isObject()) {
        return nullptr;
    }
    return msg_.find(key, key + std::strlen(key));
}

void Request::badField(const char* key) const {
    if (!logged_) {
        logged_ = true;
        gLogger().warn("bad field: %s, %s, %s", cmd.c_str(), key, connId.c_str());
    }
}

bool Request::has(const char* key) const {
    return find(key) != nullptr;
}

std::string Request::text(const char* key) const {
    const Json::Value* v = find(key);
    if (!v) {
        return "";
    }
    // Only an array or object is refused here; a string, number, boolean or null goes through
    // asString, so 5 reads as "5" and true as "true".
    if (!isPlain(*v)) {
        badField(key);
        return "";
    }
    return v->asString();
}

std::vector<std::string> Request::texts(const char* key) const {
    std::vector<std::string> out;
    const Json::Value* v = find(key);
    if (!v || v->isNull()) {
        return out;
    }
    if (!v->isArray()) {
        badField(key);
        return out;
    }
    // A bad element is dropped without losing the rest, so ["a", {}, "b"] reads as {"a", "b"} with
    // one warning.
    for (const auto& element : *v) {
        if (isPlain(element)) {
            out.push_back(element.asString());
        } else {
            badField(key);
        }
    }
    return out;
}

int64_t Request::int64(const char* key) const {
    const Json::Value* v = find(key);
    if (!v || v->isNull()) {
        return 0;
    }
    // Only a JSON number that passes isInt64 is accepted; the text "5" reads as 0 and is logged.
    if (v->isInt64()) {
        return v->asInt64();
    }
    badField(key);
    return 0;
}

Json::Value Request::value(const char* key) const {
    const Json::Value* v = find(key);
    return v ? *v : Json::Value();
}
