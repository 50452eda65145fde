#pragma once

// The diagram's menu and the saving of the fault log, once for every front-end: the items and
// their letters, where the menu opens, the save dialog's defaults and what a save came to.
#include "diagramgeometry.h"

#include <array>
#include <string>
#include <string_view>

// The diagram to assistive technology, and the menu's own name.
constexpr std::string_view kDiagramName = "Board diagram";

enum class DiagramCommand { HoldFailures, CopyFaultLog, SaveFaultLog, ResetRecord };

struct DiagramMenuItem {
    DiagramCommand command;
    std::string_view text; // UTF-8; "&" before the item's letter
    bool checkable;
    bool separatorBefore;
};

constexpr std::array<DiagramMenuItem, 4> kDiagramMenu{{
    {DiagramCommand::HoldFailures, "&Hold failures", true, false},
    {DiagramCommand::CopyFaultLog, "&Copy fault log", false, false},
    {DiagramCommand::SaveFaultLog, "&Save fault log\u2026", false, false},
    {DiagramCommand::ResetRecord, "&Reset record", false, true},
}};

// An item as the menu shows it now.
struct DiagramMenuState {
    bool enabled = true;
    bool checked = false;
};

// Where the menu opens, in window layout pixels: at the mouse for a right click on the board (a
// right click elsewhere opens nothing), at the board's centre from the keyboard.
constexpr bool OpensDiagramMenuAt(int x, int y)
{
    return kDiagramRect.contains(x, y);
}
constexpr PixelPoint kDiagramMenuAnchor = kDiagramRect.centre();

// The save dialog's title, the file name it proposes and the kinds of file it offers.
struct FileType {
    std::string_view description;
    std::string_view pattern;
};
constexpr std::string_view kSaveFaultLogTitle = "Save fault log";
constexpr std::string_view kFaultLogFileName = "glimtrace-faults.csv";
constexpr std::string_view kFaultLogExtension = "csv";
// "*" is every file on both systems.
constexpr std::array<FileType, 2> kFaultLogFileTypes{{{"CSV files", "*.csv"}, {"All files", "*"}}};
// As the dialog lists it: "CSV files (*.csv)".
std::string FileTypeText(const FileType &type);

// What a save came to, with the reason where it failed.
enum class SaveFailure { None, NoSuchFolder, NotAllowed, IsFolder, DiskFull, NotWritten };
struct SaveResult {
    SaveFailure failure = SaveFailure::None;
    bool saved() const { return failure == SaveFailure::None; }
};

// Writes `text` to the file at `path` (UTF-8), replacing it.
SaveResult SaveTextFile(const std::string &path, const std::string &text);
// The warning a failed save shows: "The fault log could not be saved to PATH: no such folder."
std::string SaveFailureText(const std::string &path, SaveResult result);
