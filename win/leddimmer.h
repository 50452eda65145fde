#pragma once

#include "formhelpabout.h"
#include "mainformlogic.h"
#include "winform.h"

#include <memory>

// The main window as native Win32 controls. Everything it does is MainFormLogic's; it only makes
// the controls from the layout, forwards their events and carries out what the logic asks.
class TMainForm : public WinForm, private MainFormView
{
public:
    explicit TMainForm(std::unique_ptr<BoardLink> link);
    ~TMainForm() override;

    void Show();
    MainFormLogic &logic() { return m_logic; }
    // The help window, made hidden with the main window (its owner).
    Thelpabout &helpabout() { return *m_helpabout; }

protected:
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // MainFormView
    void showConnection(const std::string &text, bool found, const std::string &tooltip) override;
    void setDetectionEnabled(bool enabled) override;
    void setMemoText(const std::string &text) override;
    void paintDiagramNow() override;
    void diagramChanged() override;
    void setTimer(std::chrono::milliseconds interval, bool running) override;
    void selectRate(Rate rate) override;
    void showHelpModal() override;
    void closeWindow() override;

    void FormPaint(HDC dc);
    void click(const Component &component);
    void checkRateButton(std::string_view name);
    // Tab goes to the selected rate button, not to the first of the group.
    void keepTabStopOnSelectedRate();
    LRESULT labelColours(HDC dc, HWND control);

    MainFormLogic m_logic;
    std::unique_ptr<Thelpabout> m_helpabout;
    HWND m_tooltip = nullptr;
    HBRUSH m_labelBrush = nullptr;
    bool m_found = false;
};
