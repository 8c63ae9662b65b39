/*
 * Runs the tool without a window. parseStartMode picks a mode from the arguments, hasDisplay
 * decides whether the dialog can open, and runHeadless carries out one mode through ServerControl
 * or the settings database. runHeadless prints one translated line and turns success into exit
 * status 0 and anything else into 1. Every message is looked up by its exact source text in the
 * single run-time section, so the source strings must match the keys of the language file.
 */
#include "config/StartMode.h"

#include <cstdlib>
#include <cstring>

#include "common/TextUtil.h"
#include "config/ConfigDatabase.h"
#include "config/ConfigSettings.h"
#include "config/Language.h"
#include "config/ServerControl.h"

namespace {

// Looks the text up in the run-time section; when it is missing there, the source text is printed.
std::string tr(const char* text) {
    return translate(text, translationSectionKey());
}

// tr of a text with one "%1", filled in.
std::string tr(const char* text, const std::string& value) {
    std::string line = tr(text);
    // The value is filled in after translation, so a translated text must keep its "%1".
    strReplace(line, "%1", value);
    return line;
}

void printUsage(std::ostream& out) {
    // The option names are padded to the same width so that the descriptions line up. Only the
    // reset text contains "%1"; the other texts come through tr(text, value) unchanged.
    static const struct {
        const char* option;
        const char* text;
    } options[] = {
        {"--start         ", "启动服务器后退出（用于登录时启动）"},
        {"--status        ", "显示本用户的服务器是否正在运行（运行时退出状态为 0）"},
        {"--stop          ", "停止本用户的服务器及其网页服务器"},
        {"--reset-password", "把 admin 的密码重置为默认密码 %1"},
        {"--help          ", "显示本说明"},
    };
    out << tr("用法：")
        << "SonavelConfig [--start | --status | --stop | --reset-password | --help]\n"
        << tr("不带选项时打开配置窗口（需要图形显示）。") << "\n";
    for (const auto& o : options) {
        out << "  " << o.option << "  " << tr(o.text, kDefaultAdminPassword) << "\n";
    }
    out << tr("本工具启动的服务器把日志写入 %1", serverLogPath()) << "\n";
}

}  // namespace

// Arguments are scanned in order, and the first one that matches any option wins; unknown
// arguments are skipped. "x --stop --start" gives Stop, and no arguments gives Dialog.
StartMode parseStartMode(int argc, const char* const* argv) {
    static const struct {
        const char* option;
        StartMode mode;
    } options[] = {
        {"--start", StartMode::Start}, {"--status", StartMode::Status},
        {"--stop", StartMode::Stop},   {"--reset-password", StartMode::ResetPassword},
        {"--help", StartMode::Help},   {"-h", StartMode::Help},
    };
    for (int i = 1; i < argc; ++i) {
        for (const auto& o : options) {
            if (std::strcmp(argv[i], o.option) == 0) {
                return o.mode;
            }
        }
    }
    return StartMode::Dialog;
}

// A non-empty display variable or an explicit platform argument counts as a display; the check
// itself opens no connection.
bool hasDisplay(int argc, const char* const* argv) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (const char* value = std::getenv(name); value && *value) {
            return true;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
            return true;
        }
    }
    return false;
}

// The mode is chosen before any GUI object exists, so this needs no display.
int runHeadless(StartMode mode, ServerControl& control, std::ostream& out) {
    bool ok = false;
    switch (mode) {
        case StartMode::Start: {
            // A server that is still starting after the wait counts as success; only one that
            // could not be run, or that ended with a non-zero status, fails.
            const StartOutcome started = control.start(ServerControl::kStartWaitMs);
            ok = !started.failed();
            out << tr(ok ? "正在启动服务" : "服务启动失败");
            if (!ok && !started.lastLine.empty()) {
                out << ": " << started.lastLine;
            }
            out << "\n";
            break;
        }
        case StartMode::Status:
            // The exit status doubles as the answer: 0 while the server runs, 1 when it is
            // stopped.
            ok = control.isRunning();
            out << tr(ok ? "服务正在运行" : "服务已停止") << "\n";
            break;
        case StartMode::Stop:
            control.stopServerAndNginx();
            // A clean stop may take the server a moment longer than the dialog waits.
            ok = control.waitUntilStopped(3000);
            out << tr(ok ? "服务已停止" : "服务正在运行") << "\n";
            break;
        case StartMode::ResetPassword:
            ok = resetAdminPassword(databasePath(getDocDir()));
            out << tr(ok ? "密码重置成功" : "密码重置失败");
            if (ok) {
                out << ": " << tr("admin 的密码现在是 %1", kDefaultAdminPassword);
            }
            out << "\n";
            break;
        case StartMode::Help:
            printUsage(out);
            ok = true;
            break;
        // Dialog is handled by the caller; if it reaches this point, ok stays false and the result
        // is 1.
        case StartMode::Dialog:
            break;
    }
    return ok ? 0 : 1;
}
