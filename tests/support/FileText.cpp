#include "tests/support/FileText.h"

#include <fstream>

#include "common/Platform.h"

std::string readFile(const std::string& path) {
    std::string bytes;
    // What was read before a failure: /proc files of a process that just
    // ended fail their read instead of ending.
    readWholeFile(path, bytes);
    return bytes;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}
