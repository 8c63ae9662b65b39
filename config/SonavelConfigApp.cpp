#include "config/SonavelConfigApp.h"

#include <unistd.h>

#include <QApplication>
#include <iostream>

#include "common/Platform.h"
#include "config/ConfigSettings.h"
#include "config/Language.h"
#include "config/LanguageFile.h"
#include "config/ServerControl.h"
#include "config/SonavelConfigDlg.h"
#include "config/StartMode.h"

namespace {

// The tool's own setting when one is chosen, else the locale's language.
// The paths are relative: the tool runs in the program folder.
void loadChosenLanguage() {
    const std::string chosen = storedLanguage();
    loadLanguage(languageFilePath(chosen.empty()
                                      ? languageForLocale(messagesLocale(), "./language")
                                      : getCompatibleLanguageName(mapLanguageTag(chosen))));
}

}  // namespace

int CSonavelConfigApp::InitInstance(int argc, char** argv) {
    const std::string appDir = getAppDir();
    // The server finds its web server configuration relative to this folder.
    if (chdir(appDir.c_str()) != 0) {
        std::cerr << "cannot enter " << appDir << "\n";
    }
    ServerControl control(appDir);
    // Decided before any GUI object exists, so these need no display.
    StartMode mode = parseStartMode(argc, argv);
    loadChosenLanguage();
    if (mode != StartMode::Dialog) {
        return runHeadless(mode, control, std::cout);
    }
    // Qt would abort without a word a person could act on.
    if (!hasDisplay(argc, argv)) {
        std::cerr << translate("没有图形显示，无法打开配置窗口；不用窗口的用法见 --help",
                               translationSectionKey())
                  << "\n";
        return 1;
    }
    QApplication app(argc, argv);
    CSonavelConfigDlg dialog(control);
    dialog.exec();
    return 0;
}
