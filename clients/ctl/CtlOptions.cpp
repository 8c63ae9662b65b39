#include "clients/ctl/CtlOptions.h"

#include "clients/common/ServerAddress.h"
#include "common/TextUtil.h"

namespace {

const std::set<std::string> kValueOptions = {
    "type",    "start", "duration", "days", "target", "file", "text",
    "content", "desc",  "id",       "name", "groups", "role", "account-password-file"};
const std::set<std::string> kFlagOptions = {"weekly"};

}  // namespace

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
           "                [--weekly] [--target all|group:ID,...|endpoint:ID,...]\n"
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
           "Tables for people by default, --json for scripts. Errors: one line on\n"
           "standard error and exit status 1 (2 for a bad command line).\n";
}

bool parseCtlOptions(int argc, char** argv, CtlOptions& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            if (arg == "-h") {
                o.help = true;
            } else {
                o.words.push_back(arg);
            }
            continue;
        }
        const std::string name = arg.substr(2);
        if (name == "help") {
            o.help = true;
            continue;
        }
        if (name == "json") {
            o.json = true;
            continue;
        }
        if (kFlagOptions.count(name)) {
            o.flags.insert(name);
            continue;
        }
        const bool known = kValueOptions.count(name) || name == "host" || name == "port" ||
                           name == "user" || name == "password-file" || name == "timeout-ms";
        if (!known) {
            error = "unknown option: " + arg;
            return false;
        }
        if (i + 1 >= argc) {
            error = arg + " needs a value";
            return false;
        }
        const std::string value = argv[++i];
        long n = 0;
        if (name == "host") {
            o.host = value;
        } else if (name == "user") {
            o.user = value;
        } else if (name == "password-file") {
            o.passwordFile = value;
        } else if (name == "port") {
            if (!toInt(value, 1, 65535, n)) {
                error = "--port: not a port number: " + value;
                return false;
            }
            o.port = static_cast<uint16_t>(n);
        } else if (name == "timeout-ms") {
            if (!toInt(value, 100, 600000, n)) {
                error = "--timeout-ms: not a number from 100 to 600000: " + value;
                return false;
            }
            o.timeoutMs = static_cast<int>(n);
        } else {
            o.values[name] = value;
        }
    }
    if (o.host.empty()) {
        o.host = defaultServerHost();
    }
    if (o.port == 0) {
        const PortChoice choice = defaultServerPort();
        o.port = choice.port;
        o.portSource = choice.source;
        o.portWarning = choice.warning;
    }
    return true;
}
