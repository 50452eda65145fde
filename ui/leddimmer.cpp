#include "leddimmer.h"

#include "formhelpabout.h"
#include "formstyle.h"
#include "mainformaccessible.h"
#include "plugwatch.h"
#include "qtboarddiagram.h"
#include "uiresources.h"

#include <QAccessible>
#include <QButtonGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

TMainForm *MainForm = nullptr;

namespace
{

const Component &Described(std::string_view name)
{
    return *FindComponent(kMainFormComponents, name);
}

QString FromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString TextOf(const Component &c)
{
    return FromUtf8(c.text);
}

// A control of the shared layout: its name, place and size.
template <typename W> W *Place(W *widget, const Component &c)
{
    widget->setObjectName(
        QString::fromLatin1(c.name.data(), static_cast<qsizetype>(c.name.size())));
    widget->setGeometry(c.left, c.top, c.width, c.height);
    return widget;
}

QLabel *MakeLabel(QWidget *parent, std::string_view name)
{
    const Component &c = Described(name);
    return Place(new QLabel(TextOf(c), parent), c);
}

QPushButton *MakeButton(QWidget *parent, std::string_view name)
{
    const Component &c = Described(name);
    auto *button = Place(new QPushButton(TextOf(c), parent), c);
    button->setAutoDefault(false);
    return button;
}

QRadioButton *MakeRadio(QWidget *parent, std::string_view name)
{
    const Component &c = Described(name);
    return Place(new RateButton(TextOf(c), parent), c);
}

QColor ColourOf(Rgb c)
{
    return QColor(c.r, c.g, c.b);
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

bool IsRate(const QWidget *w, const QButtonGroup *rates)
{
    auto *button = qobject_cast<const QAbstractButton *>(w);
    return button && button->group() == rates;
}

} // namespace

TMainForm::TMainForm(std::unique_ptr<BoardLink> link, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_logic(*this, std::move(link))
{
    InitUiResources();
    static const bool accessibleDiagram =
        (QAccessible::installFactory(MainFormAccessibleFactory), true);
    Q_UNUSED(accessibleDiagram);
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QString::fromUtf8(kMainForm.caption.data(),
                                     static_cast<qsizetype>(kMainForm.caption.size())));
    ApplyFormStyle(this);
    setFixedSize(kMainFormClientSize);
    move(kMainFormPosition);
    buildComponents();
    // Watching starts before the first search, so that a board plugged in meanwhile is not missed.
    m_plug = new PlugWatch(WatchScopeFor(m_logic.link()), this);
    connect(m_plug, &PlugWatch::devicesAppeared, this,
            [this](const std::vector<std::string> &paths) { m_logic.SearchAppeared(paths); });
    connect(m_plug, &PlugWatch::portHungUp, this, [this] { m_logic.BoardLost(); });
    FormCreate();
}

TMainForm::~TMainForm() = default;

void TMainForm::buildComponents()
{
    Label1 = MakeLabel(this, "Label1");
    Label2 = MakeLabel(this, "Label2");
    Label3 = MakeLabel(this, "Label3");
    Label4 = MakeLabel(this, "Label4");
    Label5 = MakeLabel(this, "Label5");
    labelExists = Place(new ConnectionLabel(TextOf(Described("labelExists")), this),
                        Described("labelExists"));
    // The label's own colour, not the window's, shows the connection state. Its text stays black
    // whatever the scheme: black reads on red (5.3:1) and on lime, white would not on red.
    labelExists->setAutoFillBackground(true);
    QPalette statusPalette = labelExists->palette();
    statusPalette.setColor(QPalette::WindowText, Qt::black);
    labelExists->setPalette(statusPalette);
    setLabelExists(labelExists->text(), ColourOf(kNotFoundColour));

    Image1 = Place(new QLabel(this), Described("Image1"));
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop); // the logo is set when shown
    Label6 = MakeLabel(this, "Label6");
    Label7 = MakeLabel(this, "Label7");
    Label8 = MakeLabel(this, "Label8");

    findBoard = MakeButton(this, "findBoard");
    Memo1 = Place(new QPlainTextEdit(TextOf(Described("Memo1")), this), Described("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Memo1->setFocusPolicy(Qt::StrongFocus);
    Memo1->document()->setDocumentMargin(2);
    // Two lines of the reply fit in its 33 pixels; scroll bars would crowd them out.
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    UseButtonFaceBase(Memo1);
    // Named by its label, as a screen reader announces it.
    Label5->setBuddy(Memo1);
    RefreshLEDs = MakeButton(this, "RefreshLEDs");
    Exitapp = MakeButton(this, "Exitapp");
    RadioGroup1 =
        Place(new QGroupBox(TextOf(Described("RadioGroup1")), this), Described("RadioGroup1"));
    // The caption sits on the frame's top line, leaving the frame's inside to the rate buttons.
    RadioGroup1->setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); margin-top: 6px; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 2px; }"));
    // The rate buttons belong to the window and lie over the frame, which holds no items.
    RadioButton1000 = MakeRadio(this, "RadioButton1000");
    RadioButton500 = MakeRadio(this, "RadioButton500");
    RadioButtonNone = MakeRadio(this, "RadioButtonNone");
    m_rateGroup = new QButtonGroup(this);
    m_rateGroup->setExclusive(true);
    for (QRadioButton *b : {RadioButton1000, RadioButton500, RadioButtonNone})
        m_rateGroup->addButton(b);

    // The board's keys form a cross: Esc on top, <- and -> in the middle, ok below.
    bthRight = MakeButton(this, "bthRight");
    btnOk = MakeButton(this, "btnOk");
    btnLeft = MakeButton(this, "btnLeft");
    btnEsc = MakeButton(this, "btnEsc");
    btnhelpabout = MakeButton(this, "btnhelpabout");
    // The board's keys say what they are to screen readers and in a tooltip.
    for (const KeyButton &key : kKeyButtons) {
        auto *button = findChild<QPushButton *>(FromUtf8(key.name));
        button->setAccessibleName(FromUtf8(key.spokenName));
        button->setToolTip(QString::fromStdString(KeyToolTip(key)));
    }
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

    for (const Component &c : kMainFormComponents)
        if (c.kind == ComponentKind::PushButton)
            connect(findChild<QPushButton *>(FromUtf8(c.name)), &QPushButton::clicked, this,
                    [this, name = c.name] { m_logic.ComponentClick(name); });
    // Selecting a rate, by the user or by the program, runs its handler.
    for (const RateChoice &rate : kRateButtons)
        connect(findChild<QRadioButton *>(FromUtf8(rate.name)), &QRadioButton::toggled, this,
                [this, rate = rate.rate](bool checked) {
                    if (checked)
                        m_logic.RateClick(rate);
                });
    connect(Timer1, &QTimer::timeout, this, &TMainForm::Timer1Timer);
}

void TMainForm::FormClose()
{
    m_logic.FormClose();
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    FormClose();
    event->accept();
}

void TMainForm::FormPaint()
{
    QPainter painter(this);
    const LedFlags held = m_logic.heldFailures();
    DrawBoard(painter, diagramBright(), diagramFlags(), kDiagramOriginX, kDiagramOriginY, &held);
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
    return QString::fromStdString(m_logic.diagramToolTip(position));
}

QString TMainForm::diagramDescription() const
{
    return QString::fromStdString(m_logic.diagramDescription());
}

void TMainForm::contextMenuEvent(QContextMenuEvent *event)
{
    // A right click counts on the diagram only; the keyboard's menu key (from any control without
    // a menu of its own) opens the diagram's menu at the diagram.
    if (event->reason() == QContextMenuEvent::Mouse &&
        !OpensDiagramMenuAt(event->pos().x(), event->pos().y())) {
        event->ignore();
        return;
    }
    openDiagramMenu(event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                                : diagramMenuAnchor());
}

void TMainForm::keyPressEvent(QKeyEvent *event)
{
    // The menu key, and Shift+F10, its other name on Windows (the window keeps that habit).
    // Taking the key here means no second menu comes from the system's own menu-key handling.
    if ((event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier) ||
        (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        openDiagramMenu(diagramMenuAnchor());
        return;
    }
    QWidget::keyPressEvent(event);
}

QPoint TMainForm::diagramMenuAnchor() const
{
    return mapToGlobal(QPoint(kDiagramMenuAnchor.x, kDiagramMenuAnchor.y));
}

void TMainForm::openDiagramMenu(QPoint globalPos)
{
    if (!m_diagramMenu) {
        m_diagramMenu = new QMenu(this);
        m_diagramMenu->setAccessibleName(FromUtf8(kDiagramName));
        for (const DiagramMenuItem &item : kDiagramMenu) {
            if (item.separatorBefore)
                m_diagramMenu->addSeparator();
            QAction *action = m_diagramMenu->addAction(FromUtf8(item.text));
            action->setCheckable(item.checkable);
            action->setData(static_cast<int>(item.command));
            connect(action, &QAction::triggered, this,
                    [this, command = item.command] { m_logic.DiagramMenuClick(command); });
        }
    }
    for (QAction *action : m_diagramMenu->actions()) {
        if (action->isSeparator())
            continue;
        const DiagramMenuState state =
            m_logic.diagramMenuState(static_cast<DiagramCommand>(action->data().toInt()));
        action->setEnabled(state.enabled);
        action->setChecked(state.checked);
    }
    m_diagramMenu->popup(globalPos);
}

bool TMainForm::saveFaultLog(const QString &path, QString &error) const
{
    const SaveResult result = m_logic.SaveFaultLog(path.toStdString());
    error = QString::fromStdString(SaveFailureText(path.toStdString(), result));
    return result.saved();
}

void TMainForm::copyText(const std::string &text)
{
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

std::string TMainForm::askSavePath(std::string_view title, std::string_view fileName)
{
    QStringList filters;
    for (const FileType &type : kFaultLogFileTypes)
        filters << QString::fromStdString(FileTypeText(type));
    return QFileDialog::getSaveFileName(this, FromUtf8(title), FromUtf8(fileName),
                                        filters.join(QStringLiteral(";;")))
        .toStdString();
}

void TMainForm::showWarning(std::string_view title, const std::string &text)
{
    QMessageBox::warning(this, FromUtf8(title), QString::fromStdString(text));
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

void TMainForm::setLabelExists(const QString &text, QColor background)
{
    labelExists->setText(text);
    QPalette palette = labelExists->palette();
    palette.setColor(QPalette::Window, background);
    labelExists->setPalette(palette);
    // The label grows with its text: "Board found on COM12" is wider than its first text.
    labelExists->resize(std::max(Described("labelExists").width,
                                 labelExists->fontMetrics().horizontalAdvance(text)),
                        Described("labelExists").height);
}

void TMainForm::showConnection(const std::string &text, bool found, const std::string &tooltip)
{
    setLabelExists(QString::fromStdString(text), ColourOf(found ? kFoundColour : kNotFoundColour));
    labelExists->setToolTip(QString::fromStdString(tooltip));
}

void TMainForm::announceBoardLost()
{
    // The notification shows itself, which screen readers speak (a name change alone they speak
    // only on the focused control).
    if (QAccessible::isActive()) {
        QAccessibleEvent shown(labelExists, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
}

void TMainForm::setDetectionEnabled(bool enabled)
{
    RefreshLEDs->setEnabled(enabled);
}

void TMainForm::setMemoText(const std::string &text)
{
    Memo1->setPlainText(QString::fromStdString(text));
}

void TMainForm::paintDiagramNow()
{
    announceDiagramChange();
    // The search and the exchange block the event loop: paint now so the waiting diagram is
    // on screen while they run.
    if (isVisible())
        repaint(kDiagramArea);
}

void TMainForm::diagramChanged()
{
    announceDiagramChange();
    update(kDiagramArea);
}

void TMainForm::setTimer(std::chrono::milliseconds interval, bool running)
{
    Timer1->setInterval(interval);
    if (running)
        Timer1->start();
    else
        Timer1->stop();
}

void TMainForm::selectRate(Rate rate)
{
    auto *button = findChild<QRadioButton *>(FromUtf8(RateButtonName(rate)));
    if (button->isChecked())
        m_logic.RateClick(rate); // no toggle to run the handler
    else
        button->setChecked(true);
}

void TMainForm::showHelpModal()
{
    if (helpabout)
        helpabout->exec();
}

void TMainForm::closeWindow()
{
    close();
}

void TMainForm::watchBoardPort(bool watch)
{
    if (watch)
        m_plug->watchPort(m_logic.link().comPort.nativeHandle());
    else
        m_plug->stopWatchingPort();
}

void TMainForm::watchForReply(bool watch)
{
    // Made afresh each time: the port behind it may have changed since. Let go later, since this
    // may be called from its own signal.
    if (m_replyNotifier) {
        m_replyNotifier->setEnabled(false);
        m_replyNotifier->deleteLater();
        m_replyNotifier = nullptr;
    }
    const auto handle = m_logic.link().comPort.nativeHandle();
    if (!watch || handle < 0)
        return;
    m_replyNotifier =
        new QSocketNotifier(static_cast<qintptr>(handle), QSocketNotifier::Read, this);
    connect(m_replyNotifier, &QSocketNotifier::activated, this,
            [this] { m_logic.ReplyReadable(); });
}

void TMainForm::forgetPendingDevices()
{
    m_plug->devices().forgetPending();
}

void TMainForm::lookAgainAt(const std::vector<PortAttempt> &passedOver)
{
    m_plug->devices().lookAgainAt(passedOver);
}
