/*
 * Reads options from left to right into one CommandLine; the first option it cannot use ends
 * parsing with Action::Wrong and a reason, and usageText holds the matching help text.
 */
#include "server/host/CommandLine.h"

#include <cstring>

CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine line;
    // Marks line as Wrong and returns a copy, so each caller can return it at once; fields set by
    // earlier options stay filled.
    auto wrong = [&line](std::string why) {
        line.action = CommandLine::Action::Wrong;
        line.wrong = std::move(why);
        return line;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Whether another argument follows, which --backup and --log-file take as their file name.
        const bool hasValue = i + 1 < argc;
        // --help, --version and --backup each overwrite action, so the last one given wins;
        // --log-file sets no action.
        if (arg == "--help" || arg == "-h") {
            line.action = CommandLine::Action::Help;
        } else if (arg == "--version") {
            line.action = CommandLine::Action::Version;
        } else if (arg == "--backup" || arg == "--log-file") {
            if (!hasValue || argv[i + 1][0] == '\0') {
                return wrong(arg + " needs a file name");
            }
            (arg == "--backup" ? line.backupTarget : line.logFile) = argv[++i];
            if (arg == "--backup") {
                line.action = CommandLine::Action::Backup;
            }
        } else {
            return wrong("unknown option " + arg);
        }
    }
    return line;
}

const char* usageText() {
    return "usage: sonavel [--log-file FILE]\n"
           "       sonavel --backup FILE | --version | --help\n"
           "\n"
           "The Sonavel audio broadcast server. Without options it serves until it gets\n"
           "SIGTERM, SIGINT or SIGHUP, then exits with 0; one copy runs per user.\n"
           "\n"
           "  --log-file FILE   write the log to FILE as well as to standard output;\n"
           "                    past 10 MiB it becomes FILE.1 (three old files kept)\n"
           "  --backup FILE     copy the database to FILE and exit; safe while the\n"
           "                    server runs (restore: stop the server, copy FILE over\n"
           "                    sonavel.db, start it again)\n"
           "  --version         print the version and exit\n"
           "  --help            this text\n"
           "\n"
           "Settings are read from $SONAVEL_CONFIG, else ~/.config/TervikSoft/Sonavel.conf\n"
           "($XDG_CONFIG_HOME), else /etc/sonavel/sonavel.conf for a user who has none:\n"
           "DocDir, Port, HttpPort, RequireLogin, WebServerDir, one Name=Value a line.\n";
}
