#include "leddimmer.h"

#include "boarddiagram.h"
#include "formhelpabout.h"
#include "formstyle.h"
#include "plugwatch.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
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
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

TMainForm *MainForm = nullptr;

// Classes of their own, so that the accessibility factory below knows these controls from the
// moment they exist (before they have their names).
class RateButton : public QRadioButton
{
    Q_OBJECT
public:
    using QRadioButton::QRadioButton;
};

class ConnectionLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;
};

namespace
{

const Component &Described(std::string_view name)
{
    return *FindComponent(kMainFormComponents, name);
}

QString TextOf(const Component &c)
{
    return QString::fromUtf8(c.text.data(), static_cast<qsizetype>(c.text.size()));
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

// A rate button to a screen reader: labelled by the frame it lies over, so that the frame's
// caption is spoken with it. The buttons belong to the window, not to the frame, so the frame is
// not their parent to assistive technology either.
class RateButtonAccessible : public QAccessibleWidget
{
public:
    explicit RateButtonAccessible(QRadioButton *button)
        : QAccessibleWidget(button, QAccessible::RadioButton)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return button()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }
    QList<std::pair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override
    {
        auto relations = QAccessibleWidget::relations(match);
        auto *form = qobject_cast<TMainForm *>(widget()->parentWidget());
        if ((match & QAccessible::Label) && form && form->RadioGroup1)
            relations.append(
                {QAccessible::queryAccessibleInterface(form->RadioGroup1), QAccessible::Label});
        return relations;
    }
    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        if (action == pressAction())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QRadioButton *button() const { return static_cast<QRadioButton *>(widget()); }
};

// The connection label is the window's status: to a screen reader a notification, so that its
// turning to "Board not found" can be announced while the focus is elsewhere.
class ConnectionAccessible : public QAccessibleWidget
{
public:
    explicit ConnectionAccessible(QLabel *label)
        : QAccessibleWidget(label, QAccessible::Notification)
    {
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<QLabel *>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *MainFormAccessibleFactory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String(TMainForm::staticMetaObject.className()))
        return new MainFormAccessible(static_cast<TMainForm *>(object));
    if (className == QLatin1String(RateButton::staticMetaObject.className()))
        return new RateButtonAccessible(static_cast<QRadioButton *>(object));
    if (className == QLatin1String(ConnectionLabel::staticMetaObject.className()))
        return new ConnectionAccessible(static_cast<QLabel *>(object));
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
    return QString::fromStdString(MemoTextOfReply(replyText));
}

TMainForm::TMainForm(std::unique_ptr<BoardLink> link, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_logic(*this, std::move(link))
{
    Q_INIT_RESOURCE(glimtrace);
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
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(LogoPixmap(1.0));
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
    m_logic.FormCreate();
}

void TMainForm::findBoardClick()
{
    m_logic.findBoardClick();
}

void TMainForm::RefreshLEDsClick()
{
    m_logic.RefreshLEDsClick();
}

void TMainForm::Timer1Timer()
{
    m_logic.Timer1Timer();
}

void TMainForm::RadioButton1000Click()
{
    m_logic.RateClick(Rate::Every1000);
}

void TMainForm::RadioButton500Click()
{
    m_logic.RateClick(Rate::Every500);
}

void TMainForm::RadioButtonNoneClick()
{
    m_logic.RateClick(Rate::None);
}

void TMainForm::bthRightClick()
{
    m_logic.KeyClick(BoardKey::Right);
}

void TMainForm::btnLeftClick()
{
    m_logic.KeyClick(BoardKey::Left);
}

void TMainForm::btnOkClick()
{
    m_logic.KeyClick(BoardKey::Ok);
}

void TMainForm::btnEscClick()
{
    m_logic.KeyClick(BoardKey::Escape);
}

void TMainForm::btnhelpaboutClick()
{
    m_logic.btnhelpaboutClick();
}

void TMainForm::ExitappClick()
{
    m_logic.ExitappClick();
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
    if (event->reason() == QContextMenuEvent::Mouse && !kDiagramArea.contains(event->pos())) {
        event->ignore();
        return;
    }
    openDiagramMenu(event->reason() == QContextMenuEvent::Mouse
                        ? event->globalPos()
                        : mapToGlobal(kDiagramArea.center()));
}

void TMainForm::keyPressEvent(QKeyEvent *event)
{
    // The menu key, and Shift+F10, its other name on Windows (the window keeps that habit).
    // Taking the key here means no second menu comes from the system's own menu-key handling.
    if ((event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier) ||
        (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        openDiagramMenu(mapToGlobal(kDiagramArea.center()));
        return;
    }
    QWidget::keyPressEvent(event);
}

void TMainForm::openDiagramMenu(QPoint globalPos)
{
    if (!m_diagramMenu) {
        m_diagramMenu = new QMenu(this);
        m_diagramMenu->setAccessibleName(QStringLiteral("Board diagram"));
        QAction *hold = m_diagramMenu->addAction(QStringLiteral("&Hold failures"));
        hold->setCheckable(true);
        connect(hold, &QAction::triggered, this, [this] { m_logic.HoldFailuresClick(); });
        m_diagramMenu->addAction(QStringLiteral("&Copy fault log"), this, [this] {
            QGuiApplication::clipboard()->setText(QString::fromStdString(m_logic.faultLog()));
        });
        m_diagramMenu->addAction(QStringLiteral("&Save fault log\u2026"), this, [this] {
            const QString path = QFileDialog::getSaveFileName(
                this, QStringLiteral("Save fault log"), QStringLiteral("glimtrace-faults.csv"),
                QStringLiteral("CSV files (*.csv);;All files (*)"));
            QString error;
            if (!path.isEmpty() && !saveFaultLog(path, error))
                QMessageBox::warning(this, QStringLiteral("Save fault log"), error);
        });
        m_diagramMenu->addSeparator();
        m_diagramMenu->addAction(QStringLiteral("&Reset record"), this,
                                 [this] { m_logic.ResetRecord(); });
    }
    m_diagramMenu->actions().first()->setChecked(m_logic.holdFailures());
    m_diagramMenu->popup(globalPos);
}

bool TMainForm::saveFaultLog(const QString &path, QString &error) const
{
    QFile file(path);
    const std::string log = m_logic.faultLog();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(log.data(), static_cast<qint64>(log.size())) !=
            static_cast<qint64>(log.size()) ||
        !file.flush()) {
        error = QStringLiteral("The fault log could not be saved to %1: %2")
                    .arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    return true;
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
    const bool lost = m_showsBoard && !found;
    m_showsBoard = found;
    setLabelExists(QString::fromStdString(text), ColourOf(found ? kFoundColour : kNotFoundColour));
    labelExists->setToolTip(QString::fromStdString(tooltip));
    // A board lost is news wherever the focus is: the notification shows itself, which screen
    // readers speak (a name change alone they speak only on the focused control).
    if (lost && QAccessible::isActive()) {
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
    QRadioButton *button = rate == Rate::Every1000  ? RadioButton1000
                           : rate == Rate::Every500 ? RadioButton500
                                                    : RadioButtonNone;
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

void TMainForm::forgetPendingDevices()
{
    m_plug->devices().forgetPending();
}

void TMainForm::lookAgainAt(const std::vector<PortAttempt> &passedOver)
{
    m_plug->devices().lookAgainAt(passedOver);
}

#include "leddimmer.moc"
