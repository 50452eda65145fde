#include "leddimmer.h"

#include "boarddiagram.h"
#include "formhelpabout.h"
#include "formstyle.h"
#include "plugwatch.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFile>
#include <QGroupBox>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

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

// The board's keys say what they are to screen readers and in a tooltip; their texts are arrows
// and abbreviations.
void NameKey(QPushButton *button, const char *name)
{
    button->setAccessibleName(QString::fromLatin1(name));
    button->setToolTip(QStringLiteral("Sends the board its %1").arg(QString::fromLatin1(name)));
}

constexpr QSize kLogoSize{81, 54};

// The logo at the screen's density: the drawn bitmap on an ordinary screen, the one drawn at
// twice the size (brought to the exact size in between) on a denser or scaled one.
QPixmap LogoPixmap(qreal devicePixelRatio)
{
    if (devicePixelRatio <= 1.0)
        return QPixmap(QStringLiteral(":/glimtrace/logo.png"));
    QImage image(QStringLiteral(":/glimtrace/logo@2x.png"));
    const QSize device = (QSizeF(kLogoSize) * devicePixelRatio).toSize();
    if (image.size() != device)
        image = image.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(devicePixelRatio);
    return QPixmap::fromImage(image);
}

// Enter and keypad Enter click the focused push button, as Windows users expect; Qt itself
// leaves that to Space. A held key does not repeat the click.
class EnterClicksButton : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto *button = qobject_cast<QPushButton *>(watched);
        if (!button || !button->isEnabled())
            return false;
        if (!key->isAutoRepeat())
            button->click();
        return true;
    }
};

const QString kDiagramName = QStringLiteral("Board diagram");

// The diagram is painted on the window itself, so it has no widget of its own: to assistive
// technology it is this one child of the window, with the failed channels as its description.
class DiagramAccessible : public QAccessibleInterface
{
public:
    explicit DiagramAccessible(TMainForm *form) : m_form(form) {}

    bool isValid() const override { return !m_form.isNull(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_form ? m_form->windowHandle() : nullptr; }
    QList<std::pair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation) const override
    {
        return {};
    }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override
    {
        return m_form ? QAccessible::queryAccessibleInterface(m_form.data()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        if (!m_form)
            return QString();
        switch (t) {
        case QAccessible::Name:
            return kDiagramName;
        case QAccessible::Description:
            return m_form->diagramDescription();
        default:
            return QString();
        }
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!m_form)
            return QRect();
        return QRect(m_form->mapToGlobal(kDiagramArea.topLeft()), kDiagramArea.size());
    }
    QAccessible::Role role() const override { return QAccessible::Graphic; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
        state.invisible = !m_form || !m_form->isVisible();
        return state;
    }

private:
    QPointer<TMainForm> m_form;
};

class MainFormAccessible : public QAccessibleWidget
{
public:
    explicit MainFormAccessible(TMainForm *form)
        : QAccessibleWidget(form, QAccessible::Window),
          m_diagram(QAccessible::registerAccessibleInterface(new DiagramAccessible(form)))
    {
    }
    ~MainFormAccessible() override { QAccessible::deleteAccessibleInterface(m_diagram); }

    int childCount() const override { return QAccessibleWidget::childCount() + 1; }
    QAccessibleInterface *child(int index) const override
    {
        if (index == QAccessibleWidget::childCount())
            return diagram();
        return QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (child == diagram())
            return QAccessibleWidget::childCount();
        return QAccessibleWidget::indexOfChild(child);
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        if (diagram()->rect().contains(x, y))
            return diagram();
        return QAccessibleWidget::childAt(x, y);
    }
    QAccessibleInterface *diagram() const { return QAccessible::accessibleInterface(m_diagram); }

private:
    QAccessible::Id m_diagram;
};

QAccessibleInterface *MainFormAccessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String(TMainForm::staticMetaObject.className()) && object &&
        object->isWidgetType())
        return new MainFormAccessible(static_cast<TMainForm *>(object));
    return nullptr;
}

bool IsRate(const QWidget *w, const QButtonGroup *rates)
{
    auto *button = qobject_cast<const QAbstractButton *>(w);
    return button && button->group() == rates;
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
    static const bool accessibleDiagram =
        (QAccessible::installFactory(MainFormAccessibleFactory), true);
    Q_UNUSED(accessibleDiagram);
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
    // The label's own colour, not the window's, shows the connection state. Its text stays black
    // whatever the scheme: black reads on red (5.3:1) and on lime, white would not on red.
    labelExists->setAutoFillBackground(true);
    QPalette statusPalette = labelExists->palette();
    statusPalette.setColor(QPalette::WindowText, Qt::black);
    labelExists->setPalette(statusPalette);
    setLabelExists(kNotFoundText, kNotFoundColor);

    Image1 = Place(new QLabel(this), "Image1", 536, 8, 81, 57);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(LogoPixmap(1.0));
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
    NameKey(btnLeft, "Left key");
    NameKey(bthRight, "Right key");
    NameKey(btnOk, "OK key");
    NameKey(btnEsc, "Escape key");
    auto *enterClicks = new EnterClicksButton(this);
    for (QPushButton *b : findChildren<QPushButton *>(Qt::FindDirectChildrenOnly))
        b->installEventFilter(enterClicks);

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

void TMainForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    KeepOnScreen(this);
    showLogo();
    if (QWindow *window = windowHandle()) {
        connect(window, &QWindow::screenChanged, this, &TMainForm::showLogo, Qt::UniqueConnection);
    }
}

void TMainForm::showLogo()
{
    Image1->setPixmap(LogoPixmap(devicePixelRatioF()));
}

void TMainForm::changeEvent(QEvent *event)
{
    // The desktop switched between a light and a dark scheme: follow it.
    if (event->type() == QEvent::ApplicationPaletteChange) {
        ApplyFormStyle(this);
        UseButtonFaceBase(Memo1);
        update();
    }
    QWidget::changeEvent(event);
}

bool TMainForm::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const int position = LedGroupAt(help->pos(), kDiagramOriginX, kDiagramOriginY);
        if (position < 0) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        const QRect group(LedGroupCorner(position, kDiagramOriginX, kDiagramOriginY),
                          kLedGroupSize);
        QToolTip::showText(help->globalPos(), diagramToolTipAt(help->pos()), this, group);
        return true;
    }
    return QWidget::event(event);
}

bool TMainForm::focusNextPrevChild(bool next)
{
    // The rate buttons are one stop, as on Windows: Tab lands on the selected one, and the arrow
    // keys move within them.
    QWidget *from = focusWidget();
    if (!from)
        return QWidget::focusNextPrevChild(next);
    const bool inRates = IsRate(from, m_rateGroup);
    const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    QWidget *w = from;
    do {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || !isAncestorOf(w) || !w->isVisibleTo(this) || !w->isEnabled())
            continue;
        if (IsRate(w, m_rateGroup)) {
            if (inRates)
                continue;
            QAbstractButton *selected = m_rateGroup->checkedButton();
            (selected ? selected : static_cast<QAbstractButton *>(w))->setFocus(reason);
            return true;
        }
        if (w->focusPolicy() & Qt::TabFocus) {
            w->setFocus(reason);
            return true;
        }
    } while (w && w != from);
    return QWidget::focusNextPrevChild(next);
}

QString TMainForm::diagramToolTipAt(QPoint p) const
{
    const int position = LedGroupAt(p, kDiagramOriginX, kDiagramOriginY);
    if (position < 0)
        return QString();
    return QString::fromStdString(LedGroupStatusText(position, m_diagramBright, m_diagramFlags));
}

QString TMainForm::diagramDescription() const
{
    return QString::fromStdString(FailedChannelsText(m_diagramBright, m_diagramFlags));
}

void TMainForm::announceDiagramChange()
{
    if (!QAccessible::isActive())
        return;
    QAccessibleInterface *form = QAccessible::queryAccessibleInterface(this);
    if (!form || form->childCount() == 0)
        return;
    QAccessibleEvent changed(form->child(form->childCount() - 1), QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

void TMainForm::showWaitingDiagram()
{
    m_diagramBright = false;
    m_diagramFlags = AllLedsOn();
    announceDiagramChange();
    // The search and the exchange block the event loop: paint now so the waiting diagram is
    // on screen while they run.
    if (isVisible())
        repaint(kDiagramArea);
}

void TMainForm::showResultDiagram(const LedFlags &flags)
{
    m_diagramBright = true;
    m_diagramFlags = flags;
    announceDiagramChange();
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
