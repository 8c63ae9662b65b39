#pragma once
// What the tool does when started: show the dialog, or one task without any
// window. Decided from the command line before any GUI object exists, so
// the headless tasks need no display. Main thread.

#include <ostream>

class ServerControl;

enum class StartMode { Dialog, Start, Status, Stop, ResetPassword, Help };

// The first of "--start", "--status", "--stop", "--reset-password",
// "--help" and "-h" among the arguments after the program name; Dialog when
// none is there.
StartMode parseStartMode(int argc, const char* const* argv);

// Whether the dialog has a display to open on: DISPLAY, WAYLAND_DISPLAY,
// QT_QPA_PLATFORM or a "-platform" argument.
bool hasDisplay(int argc, const char* const* argv);

// Runs a headless task and prints to out, in the loaded language: the
// usage for Help, else one line; a failed Start adds the server's own words
// that say why, a reset the new password. Exit status: 0 done (server
// running for Status, started for Start, stopped for Stop, password reset,
// usage shown), 1 otherwise.
int runHeadless(StartMode mode, ServerControl& control, std::ostream& out);
