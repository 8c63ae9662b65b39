#pragma once
// The file an audio schedule plays: read from its content, kept inside the
// Files folder, and looked at before it is accepted. Any thread.

#include <string>

// The "file" member of an audio schedule's content, or empty text.
std::string fileOfContent(const std::string& content);
// Names of files in the Files folder only: no way out of it.
bool isPlainFileName(const std::string& name);
// Whether name, in filesFolder, is a plain name of a regular file that
// opens as audio. Reads the file: never on the network thread.
bool isPlayableAudioFile(const std::string& filesFolder, const std::string& name);
