#pragma once

// What both Win32 windows share: windows of the dialog manager's own kind made from a
// WindowDescription, native controls made from a Component, the font, the texts in UTF-16.
#include "formlayout.h"

#include <string>
#include <string_view>
#include <windows.h>

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);
// "\n" line breaks as the edit control wants them ("\r\n").
std::wstring WithCrLf(std::string_view utf8);

// The layout is in pixels at 96 dpi, the scale at which Windows draws a window 1:1.
constexpr int kLayoutDpi = 96;

// A layout length or position at `dpi`.
inline int Scaled(int value, int dpi)
{
    return MulDiv(value, dpi, kLayoutDpi);
}
// A layout rectangle at `dpi`. Its edges are scaled, not its size: neighbours that touch at 96
// dpi still touch, and none overlaps another through rounding.
RECT ScaledRect(int left, int top, int width, int height, int dpi);

// "MS Sans Serif", 8 points at `dpi`: the font both windows and all their controls use.
HFONT FormFont(int dpi);

// The window procedure of a form: what it does not handle goes to DefDlgProc, so that the dialog
// manager gives the keyboard its standard behaviour (Tab, Enter on the focused button, arrows
// within a radio group).
class WinForm
{
public:
    virtual ~WinForm();
    HWND hwnd() const { return m_hwnd; }
    // The dots per inch the window is laid out for: its monitor's.
    int dpi() const { return m_dpi; }

    // The control made for the component of that name, or nullptr.
    HWND control(std::string_view name) const;
    int controlId(std::string_view name) const;

protected:
    // Makes the window hidden, fixed-size with a dialog frame (no minimise or maximise box), with
    // the client size of `description`, at its described place or the nearest place on the
    // screen where it fits.
    void create(const WindowDescription &description, HWND owner, DWORD extraExStyle);
    // Makes each component's control, in the order given (the tab order follows it).
    template <std::size_t N> void createControls(const std::array<Component, N> &components)
    {
        m_components = components.data();
        m_componentCount = N;
        for (std::size_t i = 0; i < N; ++i)
            createControl(components[i], static_cast<int>(i));
    }
    // A label's size to its text in the form's font (labels size themselves).
    void fitLabel(HWND label);

    // After the window has moved to a monitor of another scale and its controls and font follow:
    // what a form scales beyond them.
    virtual void dpiChanged() {}

    virtual LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT defaultHandling(UINT message, WPARAM wParam, LPARAM lParam);
    // The component whose control sent WM_COMMAND `id`, or nullptr.
    const Component *componentOf(int id) const;

    HBRUSH faceBrush() const { return GetSysColorBrush(COLOR_BTNFACE); }

private:
    void createControl(const Component &component, int index);
    // The window's client size and each control's place and font at `dpi`.
    void layOut(int dpi);
    // WM_DPICHANGED: Windows' suggested frame, the layout at the new scale.
    void rescale(int dpi, const RECT &suggested);
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_hwnd = nullptr;
    int m_dpi = kLayoutDpi;
    DWORD m_style = 0;
    DWORD m_exStyle = 0;
    const WindowDescription *m_description = nullptr;
    const Component *m_components = nullptr;
    std::size_t m_componentCount = 0;
};

// Control ids: the component's index in its window's list, above the dialog manager's own
// (IDOK, IDCANCEL and the rest).
constexpr int kFirstControlId = 100;
