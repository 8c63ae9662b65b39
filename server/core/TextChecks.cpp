/*
 * Checks a command's texts before it is handled. findBadText first walks the whole message for
 * invalid UTF-8 in any key or string; then, for commands listed in rules(), it applies one Kind of
 * limit to each named field. The first failure fills field with its path or name and rule with a
 * sentence to send back. A field whose JSON type is not string passes every kind except Password,
 * which must be a digest string, and Content, which is measured whatever its type.
 */
#include "server/core/TextChecks.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "protocol/Commands.h"
#include "protocol/JsonText.h"

namespace {

// Each kind selects one limit in breaks().
enum class Kind { Id, Ids, Name, Password, Description, Content, Target };

// field is matched exactly against the message's key.
struct FieldRule {
    const char* field;
    Kind kind;
};

// Commands not listed relay or read texts they never store; they are
// checked for UTF-8 only.
const std::map<std::string_view, std::vector<FieldRule>>& rules() {
    // Built once, on the first call; its keys view the wire:: command names and do not copy them.
    static const std::map<std::string_view, std::vector<FieldRule>> table = {
        {wire::kRegister, {{"devId", Kind::Id}}},
        {wire::kEndpointLogin, {{"devName", Kind::Name}}},
        {wire::kRemoveEndpoints, {{"endpoints", Kind::Ids}}},
        {wire::kAddMemberToGroup, {{"groupId", Kind::Id}, {"endpoints", Kind::Ids}}},
        {wire::kDelMemberFromGroup, {{"groupId", Kind::Id}, {"endpoints", Kind::Ids}}},
        {wire::kAddGroup, {{"groupId", Kind::Id}, {"groupName", Kind::Name}}},
        {wire::kDelGroup, {{"groupId", Kind::Id}}},
        {wire::kUpdateGroup, {{"groupId", Kind::Id}, {"groupName", Kind::Name}}},
        {wire::kAppendAccount,
         {{"userName", Kind::Name},
          {"password", Kind::Password},
          {"role", Kind::Name},
          {"groups", Kind::Ids}}},
        {wire::kRemoveAccount, {{"userName", Kind::Name}}},
        {wire::kModifyAccount, {{"userName", Kind::Name}, {"groups", Kind::Ids}}},
        {wire::kChangePassword, {{"password", Kind::Password}, {"newPassword", Kind::Password}}},
        {wire::kUploadFileStart,
         {{"fileName", Kind::Name},
          {"md5", Kind::Name},
          {"md5_front", Kind::Name},
          {"md5_back", Kind::Name}}},
        {wire::kAddSchedule,
         {{"id", Kind::Id},
          {"type", Kind::Name},
          {"startTime", Kind::Name},
          {"desc", Kind::Description},
          {"dest", Kind::Target},
          {"content", Kind::Content}}},
        {wire::kDeleteSchedule, {{"id", Kind::Id}}},
        {wire::kStopSchedule, {{"id", Kind::Id}}},
    };
    return table;
}

bool isPlainText(const Json::Value& v) {
    return v.isString();
}

// Both limits must hold: "a,b" fails for its comma whatever its length.
bool isId(const std::string& text) {
    return text.size() <= kMaxIdBytes && text.find(',') == std::string::npos;
}

// Exactly 32 hex digits, in either case; each char is widened through unsigned char because
// isxdigit is undefined for negative values.
bool isDigest(const std::string& text) {
    if (text.size() != 32) {
        return false;
    }
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Why value breaks the rule, or nullptr.
const char* breaks(Kind kind, const Json::Value& value) {
    switch (kind) {
        case Kind::Id:
            // An id that is not a string passes here.
            return isPlainText(value) && !isId(value.asString())
                       ? "an id holds no comma and at most 256 bytes"
                       : nullptr;
        case Kind::Ids:
            // A value that is not an array passes; inside one, only string elements are checked,
            // and the first bad one stops the check.
            if (value.isArray()) {
                for (const auto& element : value) {
                    if (isPlainText(element) && !isId(element.asString())) {
                        return "an id holds no comma and at most 256 bytes";
                    }
                }
            }
            return nullptr;
        case Kind::Name:
            return isPlainText(value) && value.asString().size() > kMaxIdBytes
                       ? "a name holds at most 256 bytes"
                       : nullptr;
        case Kind::Password:
            // Unlike the other kinds, a value that is not a string fails.
            return !isPlainText(value) || !isDigest(value.asString())
                       ? "a password is the 32 hex digits of its digest"
                       : nullptr;
        case Kind::Description:
            return isPlainText(value) && value.asString().size() > kMaxDescriptionBytes
                       ? "a description holds at most 1024 bytes"
                       : nullptr;
        case Kind::Target:
            return isPlainText(value) && value.asString().size() > kMaxContentBytes
                       ? "a target holds at most 64 KiB"
                       : nullptr;
        case Kind::Content:
            // Measured as compact JSON text, so an object or array counts too, and spacing in the
            // sent message does not.
            return compactJson(value).size() > kMaxContentBytes ? "a content holds at most 64 KiB"
                                                                : nullptr;
    }
    // Reached only for a value outside the enumerators.
    return nullptr;
}

// The path of the first text, key or value, that is not valid UTF-8.
bool findBadUtf8(const Json::Value& value, const std::string& path, std::string& out) {
    // Paths join keys with dots and add array indexes, for example "content.items[2].name";
    // numbers, booleans and null always pass.
    if (value.isString()) {
        if (!isValidUtf8(value.asString())) {
            out = path;
            return true;
        }
        return false;
    }
    if (value.isArray()) {
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            if (findBadUtf8(value[i], path + "[" + std::to_string(i) + "]", out)) {
                return true;
            }
        }
        return false;
    }
    if (value.isObject()) {
        for (const auto& key : value.getMemberNames()) {
            const std::string here = path.empty() ? key : path + "." + key;
            // A key is checked before its value; a bad key is reported as its parent's path plus
            // "(key)", since the key itself cannot be printed.
            if (!isValidUtf8(key)) {
                out = path.empty() ? "(key)" : path + ".(key)";
                return true;
            }
            if (findBadUtf8(value[key], here, out)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool isValidUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    // Reads one character per pass: the lead byte gives its length, its lowest code point and its
    // first bits.
    while (p < end) {
        const unsigned char c = *p;
        int extra = 0;
        uint32_t min = 0;
        uint32_t code = 0;
        // A byte below 0x80 is a whole character.
        if (c < 0x80) {
            ++p;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            min = 0x80;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            min = 0x800;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            min = 0x10000;
            code = c & 0x07;
        } else {
            // A continuation byte (10xxxxxx) standing as a lead, or any byte from 0xF8 up, starts
            // no character.
            return false;
        }
        // end - p counts the lead byte too, so it must exceed extra: a lone "\xC3" has end - p ==
        // 1 and extra == 1, and fails.
        if (end - p <= extra) {
            return false;
        }
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                return false;
            }
            // Example: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is at least min
            // (0x80) and so valid; C0 80 gives 0, below min, and is an overlong form.
            code = code << 6 | (p[i] & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and code points past Unicode.
        if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
            return false;
        }
        p += extra + 1;
    }
    return true;
}

bool findBadText(const std::string& cmd, const Json::Value& msg, std::string& field,
                 std::string& rule) {
    // Every command is checked for UTF-8, whether or not it is listed.
    if (findBadUtf8(msg, "", field)) {
        rule = "texts are UTF-8";
        return true;
    }
    auto it = rules().find(cmd);
    if (it == rules().end()) {
        return false;
    }
    // With no object there are no fields, so the only rule that can fail is a required password.
    if (!msg.isObject()) {
        // A message that is no object has no password either.
        for (const FieldRule& fieldRule : it->second) {
            if (fieldRule.kind == Kind::Password) {
                field = fieldRule.field;
                // A null value is not a string, so breaks gives the password sentence.
                rule = breaks(Kind::Password, Json::Value());
                return true;
            }
        }
        return false;
    }
    for (const FieldRule& fieldRule : it->second) {
        // Looked up with find, which gives null for an absent key instead of adding one.
        const Json::Value* value =
            msg.find(fieldRule.field, fieldRule.field + std::strlen(fieldRule.field));
        // A password must be given: an absent one would be stored empty.
        if (!value && fieldRule.kind != Kind::Password) {
            // Every absent field passes except a password.
            continue;
        }
        if (!value) {
            field = fieldRule.field;
            rule = breaks(Kind::Password, Json::Value());
            return true;
        }
        // Fields are checked in table order, so an add-schedule with a bad id and an overlong desc
        // reports "id".
        if (const char* why = breaks(fieldRule.kind, *value)) {
            field = fieldRule.field;
            rule = why;
            return true;
        }
    }
    return false;
}
