#pragma once

#include "devicewatch.h"
#include "formhelpabout.h"
#include "mainformlogic.h"
#include "winform.h"

#include <memory>
#include <string>
#include <vector>

// The diagram is painted on the window; to assistive technology it is a control of its own, with
// this id, whose text says what the diagram shows.
constexpr int kDiagramControlId = kFirstControlId + 99;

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
    void dpiChanged() override;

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
    void announceBoardLost() override;
    void copyText(const std::string &text) override;
    std::string askSavePath(std::string_view title, std::string_view fileName) override;
    void showWarning(std::string_view title, const std::string &text) override;
    void watchForReply(bool watch) override;
    void forgetPendingDevices() override;
    void lookAgainAt(const std::vector<PortAttempt> &passedOver) override;

    void FormPaint(HDC dc);
    void describeDiagram();
    // The device pixels the diagram covers at the window's scale.
    RECT diagramDeviceArea() const;
    // The logo at the window's scale (the picture control shows the resource 1:1).
    void scaleLogo();
    void click(const Component &component);
    void checkRateButton(std::string_view name);
    // Tab goes to the selected rate button, not to the first of the group.
    void keepTabStopOnSelectedRate();
    LRESULT labelColours(HDC dc, HWND control);
    // The diagram's tooltips (one tool per LED group) and its menu.
    void addDiagramTips(bool add);
    void openDiagramMenu(POINT screen);
    bool diagramCommand(int id);

    MainFormLogic m_logic;
    std::unique_ptr<Thelpabout> m_helpabout;
    HWND m_tooltip = nullptr;
    HWND m_diagram = nullptr;
    std::wstring m_diagramTip; // the text handed to the tooltip while it shows
    HBRUSH m_labelBrush = nullptr;
    HBITMAP m_logo = nullptr;
    bool m_found = false;
    // Plug and play: the ports Windows says arrived, searched once settled.
    std::unique_ptr<DeviceWatch> m_devices;
};
