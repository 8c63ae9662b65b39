#pragma once
// What the server was asked to do on its command line. Main thread.

#include <string>

struct CommandLine {
    enum class Action { Serve, Help, Version, Backup, Wrong };
    Action action = Action::Serve;
    std::string logFile;       // --log-file: records go there too
    std::string backupTarget;  // --backup FILE
    std::string wrong;         // for Wrong: what could not be understood
};

CommandLine parseCommandLine(int argc, char** argv);

// The text of --help.
const char* usageText();
