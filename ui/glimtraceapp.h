#pragma once

#include <string>
#include <string_view>

#include "formlayout.h"

// kApplicationTitle (formlayout.h) is the program's name as the desktop shows it (task bar,
// window switcher, menus); GLIMTRACE_APP_ID (glimtrace_version.h) the id of the installed desktop
// entry, whose name is that title.

class QIcon;
// The application icon, rendered from its SVG at the sizes desktops ask for.
QIcon ApplicationIcon();

// The application's name and desktop file. Leaves the display name unset, since Qt appends that
// to every window caption.
void SetApplicationNames();
// The names above and the icon.
void SetUpApplication();

// The one line glimtrace prints when the window system cannot be reached: it names the display
// that was asked for. `platform` is the Qt platform asked for (-platform or QT_QPA_PLATFORM,
// empty for Qt's default); `display` and `waylandDisplay` are DISPLAY and WAYLAND_DISPLAY (null
// or empty when unset).
std::string NoDisplayMessage(std::string_view platform, const char *display,
                             const char *waylandDisplay);

// The first argument that is none of Qt's own options (nor the value of one), or "" when all are:
// what glimtrace reports as a usage error when there is no display for Qt to start on.
std::string UnrecognizedArgument(int argc, const char *const *argv);

// Runs the program: --help and --version print and return 0 without a window; Qt's own options
// (-platform, -style, ...) go to Qt; anything else is a usage error (64), with a display or
// without. Without a display it prints one line and returns 1. Otherwise: the main window, the
// hidden help window and the event loop, and 0 when the main window has closed; 128 + N when
// signal N (SIGTERM, SIGINT, SIGHUP) closed it, as its close box does.
int GlimtraceMain(int argc, char **argv);
// The program with no arguments.
int GlimtraceMain(char *programName);
