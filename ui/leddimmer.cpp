#include "leddimmer.h"

#include "boarddiagram.h"
#include "formhelpabout.h"
#include "formstyle.h"
#include "plugwatch.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

TMainForm *MainForm = nullptr;

namespace
{

const QString kNotFoundText = QStringLiteral("Board not found");
const QString kFoundText = QStringLiteral("Board found on COM");
const QString kNoDataText = QStringLiteral("No data received");
constexpr QSize kLabelExistsSize{76, 13};
constexpr QColor kFoundColor{0, 255, 0};
constexpr QColor kNotFoundColor{255, 0, 0};

template <typename W> W *Place(W *widget, const char *name, int x, int y, int w, int h)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

QLabel *MakeLabel(QWidget *parent, const char *name, const char *text, int x, int y, int w, int h)
{
    return Place(new QLabel(QString::fromLatin1(text), parent), name, x, y, w, h);
}

QPushButton *MakeButton(QWidget *parent, const char *name, const char *text, int x, int y, int w,
                        int h)
{
    auto *button = Place(new QPushButton(QString::fromLatin1(text), parent), name, x, y, w, h);
    button->setAutoDefault(false);
    return button;
}

QRadioButton *MakeRadio(QWidget *parent, const char *name, const char *text, int x, int y)
{
    return Place(new QRadioButton(QString::fromLatin1(text), parent), name, x, y, 65, 17);
}

} // namespace

QString ReplyToMemoText(const std::string &replyText)
{
    QString text = QString::fromLatin1(replyText.data(), static_cast<qsizetype>(replyText.size()));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

TMainForm::TMainForm(std::unique_ptr<BoardLink> link, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_link(std::move(link))
{
    Q_INIT_RESOURCE(glimtrace);
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QLatin1String(kMainFormTitle));
    ApplyFormStyle(this);
    setFixedSize(kMainFormClientSize);
    move(kMainFormPosition);
    buildComponents();
    // Watching starts before the first search, so that a board plugged in meanwhile is not missed.
    m_plug = new PlugWatch(WatchScopeFor(*m_link), this);
    connect(m_plug, &PlugWatch::devicesAppeared, this, &TMainForm::searchAppeared);
    connect(m_plug, &PlugWatch::portHungUp, this, &TMainForm::boardPulledOut);
    FormCreate();
}

TMainForm::~TMainForm() = default;

void TMainForm::buildComponents()
{
    Label1 = MakeLabel(this, "Label1", "1) Connect board to the USB first.", 24, 16, 159, 13);
    Label2 = MakeLabel(this, "Label2", "2) Connect power supply to board.", 24, 32, 162, 13);
    Label3 = MakeLabel(this, "Label3", "3) Press this button:", 24, 48, 93, 13);
    Label4 = MakeLabel(this, "Label4", "4) If board found, press this button:", 24, 160, 164, 13);
    Label5 = MakeLabel(this, "Label5", "Incomming data:", 24, 352, 78, 13);
    labelExists = MakeLabel(this, "labelExists", "", 24, 104, kLabelExistsSize.width(),
                            kLabelExistsSize.height());
    // The label's own colour, not the window's, shows the connection state.
    labelExists->setAutoFillBackground(true);
    setLabelExists(kNotFoundText, kNotFoundColor);

    Image1 = Place(new QLabel(this), "Image1", 536, 8, 81, 57);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(QPixmap(QStringLiteral(":/glimtrace/logo.png")));
    Label6 = MakeLabel(this, "Label6", "Zelvorin team", 536, 64, 69, 13);
    Label7 = MakeLabel(this, "Label7", "Quenvary", 536, 96, 75, 13);
    Label8 = MakeLabel(this, "Label8", "LED Lab", 542, 80, 57, 13);

    findBoard = MakeButton(this, "findBoard", "Find board on COM port", 24, 64, 161, 33);
    Memo1 = Place(new QPlainTextEdit(kNoDataText, this), "Memo1", 104, 352, 497, 33);
    Memo1->setReadOnly(true);
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Memo1->setFocusPolicy(Qt::StrongFocus);
    Memo1->document()->setDocumentMargin(2);
    // Two lines of the reply fit in its 33 pixels; scroll bars would crowd them out.
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    UseButtonFaceBase(Memo1);
    RefreshLEDs = MakeButton(this, "RefreshLEDs", "Perform error detection", 24, 176, 161, 33);
    Exitapp = MakeButton(this, "Exitapp", "Exit the application", 24, 312, 161, 33);
    RadioGroup1 = Place(new QGroupBox(QStringLiteral("Automatic error detection rate:"), this),
                        "RadioGroup1", 24, 216, 161, 57);
    // The caption sits on the frame's top line, leaving the frame's inside to the rate buttons.
    RadioGroup1->setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); margin-top: 6px; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 2px; }"));
    // The rate buttons belong to the window and lie over the frame, which holds no items.
    RadioButton1000 = MakeRadio(this, "RadioButton1000", "1000 ms", 32, 232);
    RadioButton500 = MakeRadio(this, "RadioButton500", "500 ms", 32, 248);
    RadioButtonNone = MakeRadio(this, "RadioButtonNone", "None", 112, 248);
    m_rateGroup = new QButtonGroup(this);
    m_rateGroup->setExclusive(true);
    for (QRadioButton *b : {RadioButton1000, RadioButton500, RadioButtonNone})
        m_rateGroup->addButton(b);

    // The board's keys form a cross: Esc on top, <- and -> in the middle, ok below.
    bthRight = MakeButton(this, "bthRight", "->", 576, 288, 25, 25);
    btnOk = MakeButton(this, "btnOk", "ok", 560, 320, 25, 25);
    btnLeft = MakeButton(this, "btnLeft", "<-", 544, 288, 25, 25);
    btnEsc = MakeButton(this, "btnEsc", "Esc", 560, 256, 25, 25);
    btnhelpabout = MakeButton(this, "btnhelpabout", "Help + About", 536, 119, 81, 26);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kRate1000);

    QWidget *tabOrder[] = {findBoard,       Memo1,          RefreshLEDs,     Exitapp,
                           RadioButton1000, RadioButton500, RadioButtonNone, bthRight,
                           btnOk,           btnLeft,        btnEsc,          btnhelpabout};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    connect(findBoard, &QPushButton::clicked, this, &TMainForm::findBoardClick);
    connect(RefreshLEDs, &QPushButton::clicked, this, &TMainForm::RefreshLEDsClick);
    connect(Exitapp, &QPushButton::clicked, this, &TMainForm::ExitappClick);
    connect(bthRight, &QPushButton::clicked, this, &TMainForm::bthRightClick);
    connect(btnOk, &QPushButton::clicked, this, &TMainForm::btnOkClick);
    connect(btnLeft, &QPushButton::clicked, this, &TMainForm::btnLeftClick);
    connect(btnEsc, &QPushButton::clicked, this, &TMainForm::btnEscClick);
    connect(btnhelpabout, &QPushButton::clicked, this, &TMainForm::btnhelpaboutClick);
    // Selecting a rate, by the user or by the program, runs its handler.
    auto onSelect = [this](QRadioButton *button, void (TMainForm::*handler)()) {
        connect(button, &QRadioButton::toggled, this, [this, handler](bool checked) {
            if (checked)
                (this->*handler)();
        });
    };
    onSelect(RadioButton1000, &TMainForm::RadioButton1000Click);
    onSelect(RadioButton500, &TMainForm::RadioButton500Click);
    onSelect(RadioButtonNone, &TMainForm::RadioButtonNoneClick);
    connect(Timer1, &QTimer::timeout, this, &TMainForm::Timer1Timer);
}

void TMainForm::FormCreate()
{
    RefreshLEDs->setEnabled(false);
    m_boardFound = false;
    findBoardClick();
    RadioButtonNone->setChecked(true);
}

void TMainForm::findBoardClick()
{
    showWaitingDiagram();
    m_plug->stopWatchingPort();
    if (m_boardFound)
        m_link->Close();
    m_plug->forgetPending();
    const int n = m_link->FindBoardPort();
    if (n >= 1)
        showBoardFound(n);
    else
        showBoardNotFound(QString::fromStdString(DescribeSearch(m_link->lastSearch())));
}

void TMainForm::searchAppeared(const std::vector<std::string> &paths)
{
    if (m_boardFound)
        return;
    showWaitingDiagram();
    const int n = m_link->ProbePaths(paths);
    if (n >= 1) {
        showBoardFound(n);
        return;
    }
    // Held by another program (ModemManager probing it) or not yet open to us: nothing was
    // sent, so it is looked at again rather than given up on.
    for (const PortAttempt &a : m_link->lastSearch())
        if (a.problem == PortProblem::InUse || a.problem == PortProblem::PermissionDenied)
            m_plug->lookAgainLater(a.path);
}

void TMainForm::boardPulledOut()
{
    if (!m_boardFound)
        return;
    m_link->Close();
    showBoardGone();
}

void TMainForm::RefreshLEDsClick()
{
    showWaitingDiagram();
    m_lastWaitMs = selectedWaitMs();
    std::string replyText;
    LedFlags flags{};
    switch (m_link->RunErrorDetection(m_lastWaitMs, replyText, flags)) {
    case Detection::Valid:
        Memo1->setPlainText(ReplyToMemoText(replyText));
        showResultDiagram(flags);
        break;
    case Detection::BoardGone:
        showBoardGone();
        break;
    case Detection::NotValid:
        break;
    }
}

void TMainForm::Timer1Timer()
{
    // Ticks run the detection whether or not the button is enabled.
    RefreshLEDsClick();
}

int TMainForm::selectedWaitMs() const
{
    if (RadioButton500->isChecked())
        return static_cast<int>(kWaitAt500.count());
    if (RadioButton1000->isChecked())
        return static_cast<int>(kWaitAt1000.count());
    return static_cast<int>(kWaitSingle.count());
}

void TMainForm::RadioButton1000Click()
{
    Timer1->setInterval(kRate1000);
    Timer1->start();
}

void TMainForm::RadioButton500Click()
{
    Timer1->setInterval(kRate500);
    Timer1->start();
}

void TMainForm::RadioButtonNoneClick()
{
    Timer1->setInterval(kRate1000);
    Timer1->stop();
}

void TMainForm::bthRightClick()
{
    sendKey(BoardKey::Right);
}

void TMainForm::btnLeftClick()
{
    sendKey(BoardKey::Left);
}

void TMainForm::btnOkClick()
{
    sendKey(BoardKey::Ok);
}

void TMainForm::btnEscClick()
{
    sendKey(BoardKey::Escape);
}

void TMainForm::sendKey(BoardKey key)
{
    // Without a board the byte is lost; a board that hung up is shown as gone.
    if (m_link->SendKey(key) < 0)
        showBoardGone();
}

void TMainForm::btnhelpaboutClick()
{
    if (helpabout)
        helpabout->exec();
}

void TMainForm::ExitappClick()
{
    close();
}

void TMainForm::FormClose()
{
    if (m_boardFound)
        m_link->Close();
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    FormClose();
    event->accept();
}

void TMainForm::FormPaint()
{
    QPainter painter(this);
    DrawBoard(painter, m_diagramBright, m_diagramFlags, kDiagramOriginX, kDiagramOriginY);
}

void TMainForm::paintEvent(QPaintEvent *)
{
    FormPaint();
}

void TMainForm::showWaitingDiagram()
{
    m_diagramBright = false;
    m_diagramFlags = AllLedsOn();
    // The search and the exchange block the event loop: paint now so the waiting diagram is
    // on screen while they run.
    if (isVisible())
        repaint(kDiagramArea);
}

void TMainForm::showResultDiagram(const LedFlags &flags)
{
    m_diagramBright = true;
    m_diagramFlags = flags;
    update(kDiagramArea);
}

void TMainForm::setLabelExists(const QString &text, QColor background)
{
    labelExists->setText(text);
    QPalette palette = labelExists->palette();
    palette.setColor(QPalette::Window, background);
    labelExists->setPalette(palette);
    // The label grows with its text: "Board found on COM12" is wider than its first text.
    labelExists->resize(
        std::max(kLabelExistsSize.width(), labelExists->fontMetrics().horizontalAdvance(text)),
        kLabelExistsSize.height());
}

void TMainForm::showBoardFound(int n)
{
    m_boardFound = true;
    setLabelExists(kFoundText + QString::number(n), kFoundColor);
    const QString path = QFile::decodeName(m_link->PortPath(n).c_str());
    labelExists->setToolTip(path);
    m_connectedPort = QStringLiteral("COM%1 %2").arg(n).arg(path);
    RefreshLEDs->setEnabled(true);
    m_plug->watchPort(m_link->comPort.nativeHandle());
}

void TMainForm::showBoardNotFound(const QString &why)
{
    m_boardFound = false;
    m_plug->stopWatchingPort();
    setLabelExists(kNotFoundText, kNotFoundColor);
    labelExists->setToolTip(why);
    RefreshLEDs->setEnabled(false);
}

void TMainForm::showBoardGone()
{
    showBoardNotFound(m_connectedPort + QStringLiteral(": the board went away (unplugged?). It is "
                                                       "found again when it is plugged back in."));
}
