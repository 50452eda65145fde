/*
 * Gives assistive technology its view of the main window: a painted diagram with no widget of its
 * own, rate buttons tied to their frame, and a status label. Qt calls MainFormAccessibleFactory
 * with a class name and an object, and the matching interface wraps that live widget, reading its
 * text and state at each request. The window's interface registers the diagram as an extra last
 * child, so its child count, lookup by index, reverse lookup and hit test must agree on that
 * place.
 */
#include "mainformaccessible.h"

#include "diagrammenu.h"
#include "leddimmer.h"
#include "qtboarddiagram.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGroupBox>
#include <QPointer>
#include <QWindow>

namespace
{

// The diagram is painted on the window itself, so it has no widget of its own: to assistive
// technology it is this one child of the window, with the failed channels as its description.
class DiagramAccessible : public QAccessibleInterface
{
public:
    explicit DiagramAccessible(TMainForm *form) : m_form(form) {}

    // The QPointer turns null once the window is destroyed, so an interface still registered then
    // reports itself invalid, and the methods that need the window return empty values.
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
            return QString::fromUtf8(kDiagramName.data(), qsizetype(kDiagramName.size()));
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
        // The rectangle is wanted in screen coordinates, while kDiagramArea is in the window's, so
        // the corner is mapped afresh at each call.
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

// Puts the diagram after the ordinary children: with 20 of those, childCount() is 21 and child(20)
// is the diagram. TMainForm::announceDiagramChange() relies on this, as it takes the last child.
class MainFormAccessible : public QAccessibleWidget
{
public:
    explicit MainFormAccessible(TMainForm *form)
        : QAccessibleWidget(form, QAccessible::Window),
          m_diagram(QAccessible::registerAccessibleInterface(new DiagramAccessible(form)))
    {
    }
    // The diagram has no QObject whose destruction would drop it from Qt's cache, so it is removed
    // here by its id.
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
        // Tested before the widgets, so a point inside the diagram's rectangle gives the diagram
        // even where a control overlaps it.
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
        // An accessible name set on the widget wins; otherwise the caption serves, which the
        // generic widget interface would not supply.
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
        // The pair says that the frame is this button's label. A query whose filter leaves out
        // Label gets the base class's list unchanged.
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
        // Acts like a mouse click: pressing an unselected rate toggles it and so runs the window's
        // rate handler, while pressing the selected one toggles nothing.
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
        // Read at each request, so the event sent by announceBoardLost() leads to the text the
        // label shows now.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<QLabel *>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

} // namespace

// Qt tries the object's own class name first, then those of its base classes, so returning null
// lets the search go on to the standard interfaces. The name comparison is what makes each
// static_cast valid.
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
