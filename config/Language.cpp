/*
 * Works out which language file to load and holds the loaded translations. A stored setting goes
 * through mapLanguageTag and then getCompatibleLanguageName; a locale goes through
 * languageForLocale, which accepts a name only when its file under the language folder is
 * readable. LanguageTable keys each translation by section and then by source text. loadedLanguage
 * holds the one table for the process, and translate reads from it, falling back to the source
 * text.
 */
#include "config/Language.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/TextUtil.h"

namespace {

// Each byte is passed on as unsigned char, so bytes above 127 (such as UTF-8) never reach tolower
// or toupper as negative values.
std::string changeCase(std::string text, int (*convert)(int)) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [convert](unsigned char c) { return static_cast<char>(convert(c)); });
    return text;
}

// An empty string is false, so an empty language or region fails the shape checks below.
bool isAlpha(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isalpha(c) != 0; });
}

}  // namespace

std::string mapLanguageTag(const std::string& value) {
    if (value == "ChineseTraditional") {
        return "zh-TW";
    }
    if (value == "English") {
        return "en-US";
    }
    return value;
}

// For example, "zh_Hant" becomes "zh-Hant", then lang "zh" and region "HANT", which is mapped to
// "TW", giving "zh-TW". "fr" has no dash, so region is empty and the result is "fr". "english"
// fails the two-letter check and "de-AT-x" has a second dash, so both are returned unchanged. An
// empty tag is returned as empty.
std::string getCompatibleLanguageName(const std::string& tag) {
    std::string text = tag;
    strReplace(text, "_", "-");
    size_t dash = text.find('-');
    std::string lang = changeCase(text.substr(0, dash), ::tolower);
    std::string rest = dash == std::string::npos ? "" : text.substr(dash + 1);
    if (lang.size() != 2 || !isAlpha(lang) || rest.find('-') != std::string::npos) {
        return tag;
    }
    std::string region = changeCase(rest, ::toupper);
    // Script subtags name the Chinese file of the same writing.
    if (lang == "zh" && (region == "HANS" || region == "SG" || region.empty())) {
        region = "CN";
    } else if (lang == "zh" && (region == "HANT" || region == "HK" || region == "MO")) {
        region = "TW";
    } else if (lang == "en" && region.empty()) {
        region = "US";
    }
    if (region.empty()) {
        return lang;
    }
    // A region that is not two letters, such as "1996" in "de-1996", keeps the whole tag
    // unchanged.
    return region.size() == 2 && isAlpha(region) ? lang + "-" + region : tag;
}

std::string languageFilePath(const std::string& compatibleName, const std::string& dir) {
    return dir + "/SonavelConfig." + compatibleName + ".xml";
}

std::string messagesLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name); value && *value) {
            return value;
        }
    }
    return "";
}

std::string languageForLocale(const std::string& locale, const std::string& languageDir) {
    // "zh_TW.UTF-8@euro": the encoding and the modifier say nothing of the language.
    const std::string tag = locale.substr(0, locale.find_first_of(".@"));
    // The full tag is tried first, then its language part alone. "zh_TW.UTF-8@euro" tries "zh-TW"
    // and then "zh" (which gives "zh-CN"). An empty locale produces two empty names; both are
    // skipped, and the result is "en-US".
    for (const std::string& candidate : {tag, tag.substr(0, tag.find_first_of("_-"))}) {
        const std::string name = getCompatibleLanguageName(candidate);
        if (!name.empty() && access(languageFilePath(name, languageDir).c_str(), R_OK) == 0) {
            return name;
        }
    }
    return "en-US";
}

std::string translationSectionKey() {
    return changeCase(getFileName("SonavelConfigDlg.cpp", ""), ::tolower);
}

std::string dialogSectionKey(int dialogId) {
    return "dialog-" + std::to_string(dialogId);
}

void LanguageTable::add(const std::string& section, const std::string& source,
                        const std::string& text) {
    // operator[] creates a missing section; a duplicate source replaces the earlier text.
    sections_[section][source] = text;
}

bool LanguageTable::contains(const std::string& section, const std::string& source) const {
    auto s = sections_.find(section);
    return s != sections_.end() && s->second.count(source) != 0;
}

std::string LanguageTable::lookup(const std::string& section, const std::string& source) const {
    auto s = sections_.find(section);
    if (s == sections_.end()) {
        return source;
    }
    auto t = s->second.find(source);
    return t == s->second.end() ? source : t->second;
}

// A function-local static, built on the first call and shared by every later caller.
LanguageTable& loadedLanguage() {
    static LanguageTable table;
    return table;
}

// The key names the section and the text is the source, so the arguments are passed to lookup in
// reverse order.
std::string translate(const std::string& text, const std::string& key) {
    return loadedLanguage().lookup(key, text);
}
