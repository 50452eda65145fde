#pragma once

// The tests' one fake front-end of the main window: it records what the window's logic asked it
// to show and do, as a front-end would show it. With `logic` set, selecting a rate runs RateClick
// as a user's selection does; without, it does nothing.
#include "loadallowance.h"
#include "mainformlogic.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct FakeView : MainFormView {
    MainFormLogic *logic = nullptr;
    std::string label, tooltip, memo = "No data received"; // the last ones shown
    std::vector<std::string> labels;                       // every connection text, in order
    bool found = false, detectionEnabled = true, timerRunning = false, closed = false;
    std::chrono::milliseconds interval{0};
    int timerSets = 0, paintsNow = 0, changes = 0, helpShown = 0, lostAnnounced = 0;
    std::vector<bool> brightAtPaint;    // what the diagram showed at each immediate paint
    std::vector<std::string> lostAfter; // the label shown when each loss was announced
    std::string clipboard, warning, warningTitle;
    std::string savePath; // what the save dialog answers ("" cancels)
    std::string askedTitle, askedName;

    void showConnection(const std::string &text, bool isFound, const std::string &tip) override
    {
        label = text;
        labels.push_back(text);
        found = isFound;
        tooltip = tip;
    }
    void announceBoardLost() override
    {
        ++lostAnnounced;
        lostAfter.push_back(labels.empty() ? std::string() : labels.back());
    }
    void setDetectionEnabled(bool enabled) override { detectionEnabled = enabled; }
    void setMemoText(const std::string &text) override { memo = text; }
    void paintDiagramNow() override
    {
        ++paintsNow;
        if (logic)
            brightAtPaint.push_back(logic->diagramBright());
    }
    void diagramChanged() override { ++changes; }
    void setTimer(std::chrono::milliseconds i, bool running) override
    {
        interval = i;
        timerRunning = running;
        ++timerSets;
    }
    void selectRate(Rate rate) override
    {
        if (logic)
            logic->RateClick(rate);
    }
    void showHelpModal() override { ++helpShown; }
    void closeWindow() override { closed = true; }
    void copyText(const std::string &text) override { clipboard = text; }
    std::string askSavePath(std::string_view title, std::string_view fileName) override
    {
        askedTitle = title;
        askedName = fileName;
        return savePath;
    }
    void showWarning(std::string_view title, const std::string &text) override
    {
        warningTitle = title;
        warning = text;
    }
};

// The window's logic on `ports` with the fake front-end, created as the window creates it.
struct Form {
    explicit Form(std::vector<std::string> ports)
        : logic(view, std::make_unique<BoardLink>(std::move(ports)))
    {
        AllowForLoad(logic.link(), true);
        view.logic = &logic;
        logic.FormCreate();
    }
    FakeView view;
    MainFormLogic logic;
};
