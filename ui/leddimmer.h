#pragma once

#include "boardlink.h"

#include <QColor>
#include <QWidget>

#include <chrono>
#include <memory>

class PlugWatch;
class QButtonGroup;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTimer;

constexpr auto kMainFormTitle = "Kestrola Demonstration, LED Error Detection over USB";
constexpr QPoint kMainFormPosition{252, 162};
constexpr QSize kMainFormClientSize{623, 401};

// How long a detection waits for the reply at each rate.
constexpr std::chrono::milliseconds kWaitAt1000{200};
constexpr std::chrono::milliseconds kWaitAt500{100};
constexpr std::chrono::milliseconds kWaitSingle{200};
constexpr std::chrono::milliseconds kRate1000{1000};
constexpr std::chrono::milliseconds kRate500{500};

// The main window: the search, the detection by button or timer, the board's keys.
class TMainForm : public QWidget
{
    Q_OBJECT
public:
    explicit TMainForm(std::unique_ptr<BoardLink> link = std::make_unique<BoardLink>(),
                       QWidget *parent = nullptr);
    ~TMainForm() override;

    bool boardFound() const { return m_boardFound; }
    BoardLink &link() { return *m_link; }
    // The wait handed to the latest detection, 0 before the first.
    int lastWaitMs() const { return m_lastWaitMs; }
    // What the diagram shows now: the waiting form (not bright, all lit) or the latest result.
    bool diagramBright() const { return m_diagramBright; }
    const LedFlags &diagramFlags() const { return m_diagramFlags; }
    // The diagram in words: what a group's tooltip says at window point `p` (empty where there
    // is no group), and the failed channels of the result on screen.
    QString diagramToolTipAt(QPoint p) const;
    QString diagramDescription() const;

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
    void FormCreate();
    void findBoardClick();
    void RefreshLEDsClick();
    void Timer1Timer();
    void RadioButton1000Click();
    void RadioButton500Click();
    void RadioButtonNoneClick();
    void bthRightClick();
    void btnLeftClick();
    void btnOkClick();
    void btnEscClick();
    void btnhelpaboutClick();
    void ExitappClick();

protected:
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void buildComponents();
    void FormClose();
    void FormPaint();
    void showWaitingDiagram();
    void showResultDiagram(const LedFlags &flags);
    void showBoardFound(int n);
    // `why`: the label's tooltip, one line per reason.
    void showBoardNotFound(const QString &why);
    void showBoardGone();
    // Plug and play: a search over only the devices that just appeared, while no board is
    // connected; a hang-up of the idle board's port.
    void searchAppeared(const std::vector<std::string> &paths);
    void boardPulledOut();
    void setLabelExists(const QString &text, QColor background);
    void showLogo();
    void announceDiagramChange();
    void sendKey(BoardKey key);
    int selectedWaitMs() const;

    std::unique_ptr<BoardLink> m_link;
    bool m_boardFound = false;
    QString m_connectedPort; // "COM3 /dev/ttyACM0" while connected, for saying it went away
    int m_lastWaitMs = 0;
    bool m_diagramBright = false;
    LedFlags m_diagramFlags = AllLedsOn();
    QButtonGroup *m_rateGroup = nullptr;
    PlugWatch *m_plug = nullptr;
};

// The application's main window, set by the entry.
extern TMainForm *MainForm;

// The text a status reply shows in the memo: one character per byte, line breaks as new lines.
QString ReplyToMemoText(const std::string &replyText);
