/*
 * Turns sonavelctl's argv into a CtlOptions in one pass. Bare words become the command words, in
 * order. The connection options and the range-checked numbers go into their own fields. The
 * options of the commands go into a name-to-value map, or into a set of flags, wherever they stand
 * on the line. After the loop the parser rejects --weekly together with --once and fills in the
 * server address from its fallbacks. ctlUsage holds the help text that is printed for -h and
 * --help.
 */
#include "clients/ctl/CtlOptions.h"

#include "clients/common/ServerAddress.h"
#include "common/TextUtil.h"

namespace {

// Command options that take the next argument as their value and are stored in CtlOptions::values;
// the connection options are handled by name below and never reach values.
const std::set<std::string> kValueOptions = {
    "type",    "start", "duration", "days", "target", "file", "text",
    "content", "desc",  "id",       "name", "groups", "role", "account-password-file"};
// Options without a value, stored by name in CtlOptions::flags.
const std::set<std::string> kFlagOptions = {"weekly", "once"};

}  // namespace

// The help text lists the same families and actions that checkCtlCommand accepts, plus watch and
// upload.
std::string ctlUsage() {
    return "usage: sonavelctl [--host H] [--port P] [--user U] [--password-file F] [--json]\n"
           "                  [--timeout-ms N] COMMAND ...\n"
           "The server is --host, else $SONAVEL_HOST, else 127.0.0.1; its port is --port,\n"
           "else \"Port\" of the server's settings file (the one the server on this machine\n"
           "reads), else 37891. The password is read from the file F (first line) or from\n"
           "SONAVEL_PASSWORD; --user is admin unless given.\n"
           "\n"
           "  endpoints list                        endpoints and whether they are online\n"
           "  endpoints remove ID...                forget endpoints\n"
           "  groups list\n"
           "  groups add ID NAME | rename ID NAME | delete ID | clear\n"
           "  groups add-members ID DEVID... | remove-members ID DEVID...\n"
           "  accounts list\n"
           "  accounts add USER --role ROLE [--groups G1,G2] --account-password-file F\n"
           "                                        add, or overwrite an existing account\n"
           "  accounts remove USER\n"
           "  accounts set-groups USER [G1,G2]\n"
           "  accounts passwd --account-password-file F\n"
           "                                        change the password you log in with\n"
           "                                        (accounts password does the same)\n"
           "  upload FILE [--name NAME]             skipped when the server has the file\n"
           "  schedules add --type audio|notice|shutdown|TYPE --start now|H:M[:S]\n"
           "                --duration SECONDS [--days mon,...|today|daily|weekdays|weekend]\n"
           "                [--weekly|--once] [--target all|group:ID,...|endpoint:ID,...]\n"
           "                [--file NAME] [--text TEXT] [--content JSON] [--desc TEXT] [--id ID]\n"
           "  schedules list [--type TYPE]\n"
           "  schedules stop ID | delete ID\n"
           "  notices show | stop\n"
           "  watch                                 print presence and schedule events\n"
           "\n"
           "Roles: an account of role admin sees and manages everything, accounts\n"
           "included. Any other role (user, teacher, ...: the name is free) sees only the\n"
           "endpoints that are members of the account's groups, and those groups; when\n"
           "the server requires a log-in it also acts only on them and on schedules\n"
           "whose target is made of them.\n"
           "\n"
           "Schedules run in a window of --duration seconds from --start (a time of day\n"
           "in the server's local time, or now) on the days of --days (default today).\n"
           "A schedule is once-only or weekly:\n"
           "  once    runs on the next of each listed day, then completes:\n"
           "            sonavelctl schedules add --type notice --text \"Fire drill\" \\\n"
           "              --start 10:00 --duration 600 --days fri --once\n"
           "  weekly  runs again every week on the listed days until deleted:\n"
           "            sonavelctl schedules add --type audio --file bell.wav \\\n"
           "              --start 8:00 --duration 30 --days weekdays --weekly\n"
           "Without --weekly or --once, one day means once and several days (weekdays,\n"
           "daily, mon,wed ...) mean weekly; sonavelctl says so on standard error.\n"
           "A shutdown always lasts 8 seconds.\n"
           "\n"
           "Tables for people by default. With --json a listing prints the server's list\n"
           "and a change prints one object with one member, \"<done>-<thing>\", holding what\n"
           "the server now lists for it, or the ids of what is gone:\n"
           "  {\"removed-endpoints\": [ID...]}   {\"added-group\": GROUP}\n"
           "  {\"renamed-group\": GROUP}         {\"added-members\": GROUP}\n"
           "  {\"removed-members\": GROUP}       {\"deleted-group\": ID}\n"
           "  {\"deleted-groups\": [ID...]}      {\"saved-account\": ACCOUNT}\n"
           "  {\"changed-account\": ACCOUNT}     {\"removed-account\": USER}\n"
           "  {\"changed-password\": USER}       {\"added-schedule\": SCHEDULE}\n"
           "  {\"deleted-schedule\": ID}         {\"stopped-notices\": true}\n"
           "  {\"stopped-schedule\": {\"id\", \"state\"}}\n"
           "  {\"uploaded-file\": {\"name\", \"size\", \"skipped\"}}\n"
           "Warnings (a value changed or not used) go to standard error as\n"
           "\"sonavelctl: warning: ...\". Errors: one line on standard error and exit\n"
           "status 1 (2 for a bad command line).\n";
}

bool parseCtlOptions(int argc, char** argv, CtlOptions& o, std::string& error) {
    // Starts at 1 to skip the program name; i also moves forward inside the loop when an option
    // takes a value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Anything shorter than three characters, or not starting with "--", is a word: "--" alone
        // (size 2), "-x" and "-5" are all kept as command words, and only "-h" is treated as help.
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            if (arg == "-h") {
                o.help = true;
            } else {
                o.words.push_back(arg);
            }
            continue;
        }
        const std::string name = arg.substr(2);
        // help and json are kept in their own fields, not in flags.
        if (name == "help") {
            o.help = true;
            continue;
        }
        if (name == "json") {
            o.json = true;
            continue;
        }
        // Flags are checked before the known-name test because they are not in kValueOptions.
        if (kFlagOptions.count(name)) {
            o.flags.insert(name);
            continue;
        }
        // Connection options are listed by name here because their values go into dedicated fields
        // rather than into values.
        const bool known = kValueOptions.count(name) || name == "host" || name == "port" ||
                           name == "user" || name == "password-file" || name == "timeout-ms";
        if (!known) {
            error = "unknown option: " + arg;
            return false;
        }
        // A value option given as the last argument fails here rather than reading past the end of
        // argv.
        if (i + 1 >= argc) {
            error = arg + " needs a value";
            return false;
        }
        // ++i consumes the value, so it is not also seen as a word; the value is taken as it
        // stands, so "--text --desc" stores "--desc" as the text.
        const std::string value = argv[++i];
        // n receives the numbers that toInt parses; it is unused for text options.
        long n = 0;
        if (name == "host") {
            o.host = value;
        } else if (name == "user") {
            o.user = value;
        } else if (name == "password-file") {
            o.passwordFile = value;
        } else if (name == "port") {
            // The range 1 to 65535 makes the cast to uint16_t below exact.
            if (!toInt(value, 1, 65535, n)) {
                error = "--port: not a port number: " + value;
                return false;
            }
            o.port = static_cast<uint16_t>(n);
        } else if (name == "timeout-ms") {
            // The timeout is bounded to 100 ms up to 600000 ms (ten minutes).
            if (!toInt(value, 100, 600000, n)) {
                error = "--timeout-ms: not a number from 100 to 600000: " + value;
                return false;
            }
            o.timeoutMs = static_cast<int>(n);
        } else {
            // When an option is repeated, the later value overwrites the earlier one.
            o.values[name] = value;
        }
    }
    // Checked after the loop because either flag may stand anywhere on the line.
    if (o.flags.count("weekly") && o.flags.count("once")) {
        error = "--weekly and --once exclude each other";
        return false;
    }
    // Runs only when parsing succeeded, so that host and port are filled from their fallbacks
    // after any --host or --port on the line has been read.
    completeServerAddress(o);
    return true;
}
