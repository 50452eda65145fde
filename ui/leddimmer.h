#pragma once

#include "boardlink.h"
#include "formlayout.h"
#include "mainformlogic.h"

#include <QColor>
#include <QWidget>

#include <chrono>
#include <memory>

class PlugWatch;
class QButtonGroup;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTimer;

constexpr QPoint kMainFormPosition{kMainForm.left, kMainForm.top};
constexpr QSize kMainFormClientSize{kMainForm.clientWidth, kMainForm.clientHeight};

// The main window in Qt: the controls made from the shared layout, their events forwarded to the
// shared logic, which does the search, the detection by button or timer and the board's keys.
class QSocketNotifier;

class TMainForm : public QWidget, private MainFormView
{
    Q_OBJECT
public:
    explicit TMainForm(std::unique_ptr<BoardLink> link = std::make_unique<BoardLink>(),
                       QWidget *parent = nullptr);
    ~TMainForm() override;

    bool boardFound() const { return m_logic.boardFound(); }
    BoardLink &link() { return m_logic.link(); }
    // The wait handed to the latest detection, 0 before the first.
    int lastWaitMs() const { return m_logic.lastWaitMs(); }
    // What the diagram shows now: the waiting form (not bright, all lit) or the latest result.
    bool diagramBright() const { return m_logic.diagramBright(); }
    const LedFlags &diagramFlags() const { return m_logic.diagramFlags(); }
    // The diagram in words: what a group's tooltip says at window point `p` (empty where there
    // is no group), and the failed channels of the result on screen.
    QString diagramToolTipAt(QPoint p) const;
    QString diagramDescription() const;
    // The board's record (shared logic) and what the diagram draws as held failures now.
    const MainFormLogic &logic() const { return m_logic; }
    // The diagram's menu, opened by a right click on the diagram, the context-menu key or
    // Shift+F10: "Hold failures", "Copy fault log", "Save fault log...", "Reset record". Null
    // until first opened.
    QMenu *diagramMenu() const { return m_diagramMenu; }
    void openDiagramMenu(QPoint globalPos);
    // Where the keyboard opens it: the diagram's centre, on the screen.
    QPoint diagramMenuAnchor() const;
    // Writes the fault log to `path`; false with the reason in `error` when it cannot.
    bool saveFaultLog(const QString &path, QString &error) const;

    // Components, named as the window names them.
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *labelExists;
    QLabel *Image1, *Label6, *Label7, *Label8;
    QPushButton *findBoard;
    QPlainTextEdit *Memo1;
    QPushButton *RefreshLEDs, *Exitapp;
    QGroupBox *RadioGroup1;
    QRadioButton *RadioButton1000, *RadioButton500, *RadioButtonNone;
    QPushButton *bthRight, *btnOk, *btnLeft, *btnEsc, *btnhelpabout;
    QTimer *Timer1;

public slots:
    // The handlers, by the window's events' names: the shared logic's.
    void FormCreate() { m_logic.FormCreate(); }
    void findBoardClick() { m_logic.findBoardClick(); }
    void RefreshLEDsClick() { m_logic.RefreshLEDsClick(); }
    void Timer1Timer() { m_logic.Timer1Timer(); }
    void RadioButton1000Click() { m_logic.RateClick(Rate::Every1000); }
    void RadioButton500Click() { m_logic.RateClick(Rate::Every500); }
    void RadioButtonNoneClick() { m_logic.RateClick(Rate::None); }
    void bthRightClick() { m_logic.KeyClick(BoardKey::Right); }
    void btnLeftClick() { m_logic.KeyClick(BoardKey::Left); }
    void btnOkClick() { m_logic.KeyClick(BoardKey::Ok); }
    void btnEscClick() { m_logic.KeyClick(BoardKey::Escape); }
    void btnhelpaboutClick() { m_logic.btnhelpaboutClick(); }
    void ExitappClick() { m_logic.ExitappClick(); }

protected:
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildComponents();
    void FormClose();
    void FormPaint();
    void setLabelExists(const QString &text, QColor background);
    void showLogo();
    void announceDiagramChange();

    // What the shared logic asks of the window.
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
    void watchBoardPort(bool watch) override;
    void watchForReply(bool watch) override;
    void forgetPendingDevices() override;
    void lookAgainAt(const std::vector<PortAttempt> &passedOver) override;

    MainFormLogic m_logic;
    QButtonGroup *m_rateGroup = nullptr;
    PlugWatch *m_plug = nullptr;
    QSocketNotifier *m_replyNotifier = nullptr; // the board's port, while a reply is owed
    QMenu *m_diagramMenu = nullptr;
};

// The application's main window, set by the entry.
extern TMainForm *MainForm;
