#pragma once

// What screen readers are told of a control beyond what the control says of itself. COM and
// oleacc are loaded when first needed, so the program imports no further DLL.
#include <string>
#include <windows.h>

// Names a control whose text does not say what it is (an arrow, an abbreviation). The control
// answers the screen reader's WM_GETOBJECT with the system's own object for it, whose name is
// replaced: Wine's oleacc, unlike Windows', ignores annotations. The name is annotated too, for
// UI Automation's own proxy of a button. False where the system has neither.
bool SetAccessibleName(HWND control, const std::wstring &name);
// A control's description, in the same two ways: what a screen reader reads after its name (a
// label's tooltip). Set again, it replaces the one before.
bool SetAccessibleDescription(HWND control, const std::wstring &description);
