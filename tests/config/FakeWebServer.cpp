// Stands in for the web server in the tool's tests, run through a link
// named tervik-nginx as the real one is: "-p <prefix>/ -c <file>" writes
// <prefix>/logs/nginx.pid and idles until a signal ends it; with "-s stop"
// it only records its arguments in <prefix>/stop-request, so that the tool
// has to end it itself.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Written beside, then renamed, so that a reader never sees half a file.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path + ".tmp", std::ios::trunc) << text;
    std::rename((path + ".tmp").c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::string prefix;
    std::string all;
    bool stop = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        all += (i > 1 ? " " : "") + arg;
        if (arg == "-p" && i + 1 < argc) {
            prefix = argv[i + 1];
        }
        stop = stop || (arg == "-s" && i + 1 < argc && std::string(argv[i + 1]) == "stop");
    }
    if (prefix.empty()) {
        return 1;
    }
    if (stop) {
        writeFile(prefix + "stop-request", all + "\n");
        return 0;
    }
    mkdir((prefix + "logs").c_str(), 0755);
    writeFile(prefix + "logs/nginx.pid", std::to_string(getpid()) + "\n");
    for (;;) {
        pause();
    }
}
