/*
 * Reads the file name out of an audio schedule's JSON content and checks that a name stays inside
 * the Files folder and opens as audio. The name check runs before any disk access.
 */
#include "server/schedule/AudioFile.h"

#include <json/json.h>

#include <memory>

#include "common/Platform.h"
#include "server/audio/PcmFileSource.h"

std::string fileOfContent(const std::string& content) {
    Json::CharReaderBuilder builder;  // lenient: comments and any root allowed
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    // Bad JSON, a root that is not an object, no "file" member, or a value that cannot become text
    // all give "". A number such as 3 comes back as "3".
    if (!reader->parse(content.data(), content.data() + content.size(), &root, &errors) ||
        !root.isObject() || !root.isMember("file") ||
        !root["file"].isConvertibleTo(Json::stringValue)) {
        return "";
    }
    return root["file"].asString();
}

bool isPlainFileName(const std::string& name) {
    // Refuses "a/b", "." and "..", so joining the name to filesFolder cannot reach outside it.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool isPlayableAudioFile(const std::string& filesFolder, const std::string& name) {
    if (!isPlainFileName(name)) {
        return false;
    }
    const std::string path = filesFolder + "/" + name;
    PcmFileSource probe;
    // Short-circuit: the probe opens the file only once isRegularFile holds.
    return isRegularFile(path) && probe.open(path);
}
