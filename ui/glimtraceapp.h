#pragma once

// The program's name as the desktop shows it (task bar, window switcher, menus).
constexpr auto kApplicationTitle = "Kestrola Demonstration, Error detection over USB";
// The id of the installed desktop entry, whose name is the title above.
constexpr auto kDesktopFileName = "org.kestrola.Glimtrace";

class QIcon;
// The application icon, rendered from its SVG at the sizes desktops ask for.
QIcon ApplicationIcon();

// The application's name, desktop file and icon. Leaves the display name unset, since Qt appends
// that to every window caption.
void SetUpApplication();

// Runs the program: the main window, the hidden help window and the event loop. Command-line
// arguments are not read. Returns the exit code, 0.
int GlimtraceMain(char *programName);
