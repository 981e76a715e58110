#include "WindowFit.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QBoxLayout>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTableView>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace uitest {

namespace {

// A widget's path of object names (class names where it has none) from the window down.
QString fitPathOf(const QWidget* widget, const QWidget& window)
{
    QStringList parts;
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        // Qt's own containers (a tab widget's stack, a scrolled area's viewport) say nothing.
        if (w == widget || w == &window || !w->objectName().startsWith(QLatin1String("qt_")))
            parts.prepend(
                w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName());
        if (w == &window)
            break;
    }
    return parts.join(QLatin1Char('/'));
}

QString withoutMnemonics(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&')) {
            shown += text.at(i);
            continue;
        }
        if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&')) {
            shown += QLatin1Char('&');
            ++i;
        }
    }
    return shown;
}

QString quoted(const QString& text)
{
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return QLatin1Char('"') + shown + QLatin1Char('"');
}

QRect rectInWindow(const QWidget* w, const QWidget& window)
{
    return w == &window ? window.rect() : QRect(w->mapTo(&window, QPoint(0, 0)), w->size());
}

// Where a one-line label draws its text, in the window's coordinates: a caption is beside
// what its text is beside, not what the rest of its room is beside.
QRect labelTextInWindow(const QLabel& label, const QWidget& window)
{
    QString text = label.text();
    if (label.textFormat() != Qt::PlainText && Qt::mightBeRichText(text))
        text = QTextDocumentFragment::fromHtml(text).toPlainText();
    const QFontMetrics metrics(label.font());
    const QSize size(metrics.horizontalAdvance(QString(text).remove(QLatin1Char('&'))), metrics.height());
    const QRect room = label.contentsRect().adjusted(label.margin(), label.margin(), -label.margin(), -label.margin());
    const QRect placed = QStyle::alignedRect(label.layoutDirection(),
        QStyle::visualAlignment(label.layoutDirection(), label.alignment()), size.boundedTo(room.size()), room);
    return placed.translated(label.mapTo(&window, QPoint(0, 0)));
}

// The first widget of a layout item, in its own layouts' order.
const QWidget* firstWidget(QLayoutItem* item)
{
    if (!item)
        return nullptr;
    if (item->widget())
        return item->widget();
    if (QLayout* layout = item->layout()) {
        for (int i = 0; i < layout->count(); ++i) {
            if (const QWidget* w = firstWidget(layout->itemAt(i)))
                return w;
        }
    }
    return nullptr;
}

// The widget that `layout` (or a layout within it) puts beside `label`: the field of its
// form row, the next cell of its grid row, the next widget of its row of widgets.
const QWidget* fieldBeside(QLayout* layout, const QLabel& label)
{
    const int index = layout->indexOf(const_cast<QLabel*>(&label));
    if (index < 0) {
        for (int i = 0; i < layout->count(); ++i) {
            if (QLayout* inner = layout->itemAt(i)->layout()) {
                if (const QWidget* field = fieldBeside(inner, label))
                    return field;
            }
        }
        return nullptr;
    }
    if (auto* form = qobject_cast<QFormLayout*>(layout)) {
        int row = 0;
        QFormLayout::ItemRole role {};
        form->getItemPosition(index, &row, &role);
        return role == QFormLayout::LabelRole ? firstWidget(form->itemAt(row, QFormLayout::FieldRole)) : nullptr;
    }
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        int row = 0;
        int column = 0;
        int rows = 0;
        int columns = 0;
        grid->getItemPosition(index, &row, &column, &rows, &columns);
        return firstWidget(grid->itemAtPosition(row, column + columns));
    }
    if (auto* box = qobject_cast<QBoxLayout*>(layout)) {
        if (box->direction() != QBoxLayout::LeftToRight)
            return nullptr;
        for (int i = index + 1; i < box->count(); ++i) {
            if (const QWidget* w = firstWidget(box->itemAt(i)))
                return w;
        }
    }
    return nullptr;
}

const QWidget* layoutFieldOf(const QLabel& label)
{
    const QWidget* parent = label.parentWidget();
    return parent && parent->layout() ? fieldBeside(parent->layout(), label) : nullptr;
}

// Parts of Qt's compound widgets (a combo box's edit, a spin box's buttons, a grid's
// headers and editors, a tab bar's scroll arrows): measured with the widget they belong to.
bool partOfCompound(const QWidget* w, const QWidget& window)
{
    for (const QWidget* p = w->parentWidget(); p && p != &window; p = p->parentWidget()) {
        if (qobject_cast<const QComboBox*>(p) || qobject_cast<const QAbstractSpinBox*>(p)
            || qobject_cast<const QCalendarWidget*>(p) || qobject_cast<const QTabBar*>(p)
            || qobject_cast<const QScrollBar*>(p) || qobject_cast<const QAbstractItemView*>(p)
            || qobject_cast<const QTextEdit*>(p) || qobject_cast<const QPlainTextEdit*>(p))
            return true;
    }
    return w->objectName().startsWith(QLatin1String("qt_"));
}

bool isScrolledViewport(const QWidget* w)
{
    const auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
    return area && area->viewport() == w;
}

bool isCaption(const QLabel& label)
{
    if (label.wordWrap() || label.text().contains(QLatin1Char('\n')))
        return false;
    return label.buddy() || label.text().trimmed().endsWith(QLatin1Char(':'));
}

bool isField(const QWidget* w)
{
    if (const auto* label = qobject_cast<const QLabel*>(w))
        return !isCaption(*label) && (!label->text().isEmpty() || !label->pixmap().isNull());
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w)
        || qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QAbstractButton*>(w)
        || qobject_cast<const QProgressBar*>(w) || qobject_cast<const QAbstractScrollArea*>(w)
        || qobject_cast<const QSlider*>(w);
}

// Where the line edit draws its text: the style's contents less the text margins and the
// two pixels the edit keeps on either side.
QRect lineEditTextRoom(const QLineEdit& edit)
{
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.rect = edit.rect();
    option.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    if (edit.isReadOnly())
        option.state |= QStyle::State_ReadOnly;
    option.features = QStyleOptionFrame::None;
    QRect room = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit);
    room = room.marginsRemoved(edit.textMargins());
    return room.adjusted(2, 0, -2, 0);
}

class WindowFitCheck {
public:
    WindowFitCheck(const QWidget& window, QRect workArea)
        : m_window(window)
        , m_workArea(workArea)
    {
    }

    std::vector<std::string> run()
    {
        checkScreen();
        const QList<QWidget*> all = m_window.findChildren<QWidget*>();
        for (const QWidget* w : all) {
            if (w->isWindow() || !w->isVisibleTo(&m_window) || partOfCompound(w, m_window))
                continue;
            if (hiddenByAnAncestorWindow(w))
                continue;
            m_shown.push_back(w);
        }
        for (const QWidget* w : m_shown) {
            checkPlace(w);
            if (const auto* label = qobject_cast<const QLabel*>(w))
                checkLabel(*label);
            else if (const auto* button = qobject_cast<const QAbstractButton*>(w))
                checkButton(*button);
            else if (const auto* combo = qobject_cast<const QComboBox*>(w))
                checkCombo(*combo);
            else if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(w))
                checkSpin(*spin);
            else if (const auto* edit = qobject_cast<const QLineEdit*>(w))
                checkLineEdit(*edit, edit->isReadOnly() || !edit->isEnabled());
            else if (const auto* group = qobject_cast<const QGroupBox*>(w))
                checkGroup(*group);
            else if (const auto* tabs = qobject_cast<const QTabBar*>(w))
                checkTabs(*tabs);
            else if (const auto* bar = qobject_cast<const QProgressBar*>(w))
                checkProgress(*bar);
            if (const auto* view = qobject_cast<const QAbstractItemView*>(w))
                checkView(*view);
        }
        checkCaptions();
        return m_misfits;
    }

private:
    bool hiddenByAnAncestorWindow(const QWidget* w) const
    {
        for (const QWidget* p = w->parentWidget(); p && p != &m_window; p = p->parentWidget())
            if (p->isWindow())
                return true;
        return false;
    }

    // The window with its title bar fits the screen: a window manager gives it one of at
    // least the style's height (the offscreen platform's frame is two pixels), and it lies
    // inside the screen with the frame the platform knows. A maximised window is the window
    // manager's to fit, as small as its least size allows.
    void checkScreen()
    {
        const QRect area = m_workArea;
        const Qt::WindowFlags flags = m_window.windowFlags();
        const bool titled = !(flags & Qt::FramelessWindowHint) && m_window.windowType() != Qt::SplashScreen
            && m_window.windowType() != Qt::Popup && m_window.windowType() != Qt::ToolTip;
        const int title = !titled ? 0
                                  : std::max(m_window.geometry().top() - m_window.frameGeometry().top(),
                                      m_window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &m_window));
        const auto size = [](QSize s) { return QStringLiteral("%1 x %2").arg(s.width()).arg(s.height()); };
        const QString room = QStringLiteral("the screen's work area of ") + size(area.size());
        const QString bar = title ? QStringLiteral(" with its title bar of %1").arg(title) : QString();
        if (m_window.isMaximized()) {
            const QSize least(std::max(m_window.minimumWidth(), 0), std::max(m_window.minimumHeight(), 0) + title);
            if (least.width() > area.width() || least.height() > area.height())
                report(&m_window,
                    QStringLiteral("maximised, the window cannot be smaller than %1%2, larger than %3")
                        .arg(size(m_window.minimumSize()), bar, room));
            return;
        }
        const QSize whole = m_window.size() + QSize(0, title);
        if (whole.width() > area.width() || whole.height() > area.height()) {
            report(
                &m_window, QStringLiteral("the window is %1%2, larger than %3").arg(size(m_window.size()), bar, room));
            return;
        }
        // Where it lies is the platform's to tell, with the frame it knows of.
        const QRect placed = m_window.frameGeometry();
        if (m_window.isVisible() && !area.contains(placed))
            report(&m_window,
                QStringLiteral("the window lies at %1,%2 %3 with its frame, partly outside %4 at %5,%6")
                    .arg(placed.x())
                    .arg(placed.y())
                    .arg(size(placed.size()), room)
                    .arg(area.x())
                    .arg(area.y()));
    }

    void report(const QWidget* w, const QString& what)
    {
        m_misfits.push_back((fitPathOf(w, m_window) + QStringLiteral(": ") + what).toStdString());
    }

    // The widget lies inside its parent and every container up to the window; a scrolled
    // area's contents may go past its viewport.
    void checkPlace(const QWidget* w)
    {
        const QRect mine = rectInWindow(w, m_window);
        if (mine.isEmpty())
            return;
        for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
            if (isScrolledViewport(p))
                return;
            const QRect room = rectInWindow(p, m_window);
            if (!room.contains(mine)) {
                report(w,
                    QStringLiteral("lies partly outside %1 (%2,%3 %4x%5 in %6,%7 %8x%9)")
                        .arg(p == &m_window ? QStringLiteral("its window") : fitPathOf(p, m_window))
                        .arg(mine.x())
                        .arg(mine.y())
                        .arg(mine.width())
                        .arg(mine.height())
                        .arg(room.x())
                        .arg(room.y())
                        .arg(room.width())
                        .arg(room.height()));
                return;
            }
            if (p == &m_window)
                return;
        }
    }

    void needs(const QWidget* w, const QString& text, QSize needed, QSize room)
    {
        if (needed.width() <= room.width() && needed.height() <= room.height())
            return;
        report(w,
            QStringLiteral("%1 needs %2 x %3, has %4 x %5")
                .arg(quoted(text))
                .arg(needed.width())
                .arg(needed.height())
                .arg(room.width())
                .arg(room.height()));
    }

    void checkLabel(const QLabel& label)
    {
        const QString text = label.text();
        if (text.isEmpty())
            return;
        const QFontMetrics metrics(label.font());
        const int margin = label.margin();
        QRect room = label.contentsRect().adjusted(margin, margin, -margin, -margin);
        int indent = label.indent();
        if (indent < 0)
            indent = label.frameWidth() > 0 ? metrics.horizontalAdvance(QLatin1Char('x')) / 2 - margin : 0;
        if (indent > 0) {
            const Qt::Alignment align = label.alignment();
            if (align & Qt::AlignLeft)
                room.setLeft(room.left() + indent);
            else if (align & Qt::AlignRight)
                room.setRight(room.right() - indent);
            if (align & Qt::AlignTop)
                room.setTop(room.top() + indent);
            else if (align & Qt::AlignBottom)
                room.setBottom(room.bottom() - indent);
        }
        const bool rich
            = label.textFormat() == Qt::RichText || (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
        if (rich) {
            QTextDocument document;
            document.setDefaultFont(label.font());
            document.setDocumentMargin(0);
            document.setHtml(text);
            if (label.wordWrap())
                document.setTextWidth(room.width());
            const QSize needed(qCeil(document.idealWidth()), qCeil(document.size().height()));
            needs(&label, document.toPlainText(), needed, room.size());
            return;
        }
        const QString shown = label.buddy() ? withoutMnemonics(text) : text;
        // Measured from the top left: a centred text in the measuring room would round a
        // pixel into its size.
        int flags = Qt::TextExpandTabs | Qt::AlignLeft | Qt::AlignTop;
        const int width = label.wordWrap() ? room.width() : 100000;
        if (label.wordWrap())
            flags |= Qt::TextWordWrap;
        const QRect needed = metrics.boundingRect(QRect(0, 0, width, 100000), flags, shown);
        needs(&label, shown, needed.size(), room.size());
    }

    void checkButton(const QAbstractButton& button)
    {
        const QString text = withoutMnemonics(button.text());
        const auto* tool = qobject_cast<const QToolButton*>(&button);
        Qt::ToolButtonStyle toolStyle = tool ? tool->toolButtonStyle() : Qt::ToolButtonTextOnly;
        if (toolStyle == Qt::ToolButtonFollowStyle)
            toolStyle = Qt::ToolButtonStyle(button.style()->styleHint(QStyle::SH_ToolButtonStyle, nullptr, &button));
        const bool box = qobject_cast<const QCheckBox*>(&button) || qobject_cast<const QRadioButton*>(&button);
        // A box without a text of its own is told by the caption beside it.
        if (box && text.isEmpty())
            return;
        // A tool button meant to show its icon alone shows its text where it has none.
        const bool iconOnly
            = text.isEmpty() || (tool && toolStyle == Qt::ToolButtonIconOnly && !button.icon().isNull());
        if (!text.isEmpty() && std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); }))
            report(&button,
                QStringLiteral("a glyph button %1: a picture, and its hint as tooltip, tell what it does")
                    .arg(quoted(text)));
        if (iconOnly) {
            if (button.toolTip().isEmpty())
                report(&button, QStringLiteral("a picture button without its hint as tooltip"));
            return;
        }
        const QFontMetrics metrics(button.font());
        const bool icon = !button.icon().isNull();
        const int iconRoom = icon ? button.iconSize().width() + 4 : 0;
        QSize needed(metrics.horizontalAdvance(text) + iconRoom, metrics.height());
        QRect room = button.rect();
        if (const auto* push = qobject_cast<const QPushButton*>(&button)) {
            QStyleOptionButton option;
            option.initFrom(push);
            option.text = push->text();
            option.icon = push->icon();
            option.iconSize = push->iconSize();
            option.features = push->isFlat() ? QStyleOptionButton::Flat : QStyleOptionButton::None;
            room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
        } else if (box) {
            QStyleOptionButton option;
            option.initFrom(&button);
            option.text = button.text();
            option.icon = button.icon();
            option.iconSize = button.iconSize();
            const bool check = qobject_cast<const QCheckBox*>(&button);
            room = button.style()->subElementRect(
                check ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &option, &button);
        } else if (tool) {
            QStyleOptionToolButton option;
            option.initFrom(tool);
            option.subControls = QStyle::SC_ToolButton;
            option.toolButtonStyle = toolStyle;
            option.text = tool->text();
            option.icon = tool->icon();
            option.iconSize = tool->iconSize();
            room = tool->style()->subControlRect(QStyle::CC_ToolButton, &option, QStyle::SC_ToolButton, tool);
            const int frame = tool->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, tool);
            room.adjust(frame, frame, -frame, -frame);
            if (toolStyle == Qt::ToolButtonTextUnderIcon)
                needed = QSize(std::max(metrics.horizontalAdvance(text), tool->iconSize().width()),
                    metrics.height() + (icon ? tool->iconSize().height() : 0));
            else if (toolStyle == Qt::ToolButtonTextOnly)
                needed.setWidth(metrics.horizontalAdvance(text));
        }
        needs(&button, text, needed, room.size());
    }

    void checkLineEdit(const QLineEdit& edit, bool shownValue, const QString& value = {})
    {
        const QString text = value.isNull() ? edit.text() : value;
        QString shown;
        if (!text.isEmpty() && shownValue)
            shown = text;
        else if (text.isEmpty())
            shown = edit.placeholderText();
        if (shown.isEmpty())
            return;
        const QFontMetrics metrics(edit.font());
        needs(&edit, shown, QSize(metrics.horizontalAdvance(shown), metrics.height()), lineEditTextRoom(edit).size());
    }

    void checkSpin(const QAbstractSpinBox& spin)
    {
        if (const auto* edit = spin.findChild<const QLineEdit*>()) {
            const QFontMetrics metrics(edit->font());
            const QString text = edit->text();
            if (!text.trimmed().isEmpty())
                needs(&spin, text, QSize(metrics.horizontalAdvance(text), metrics.height()),
                    lineEditTextRoom(*edit).size());
        }
    }

    void checkCombo(const QComboBox& combo)
    {
        const QFontMetrics metrics(combo.font());
        QSize room;
        if (combo.isEditable() && combo.lineEdit()) {
            room = lineEditTextRoom(*combo.lineEdit()).size();
        } else {
            QStyleOptionComboBox option;
            option.initFrom(&combo);
            option.editable = false;
            option.frame = combo.hasFrame();
            option.iconSize = combo.iconSize();
            option.subControls = QStyle::SC_All;
            room = combo.style()
                       ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &combo)
                       .adjusted(1, 0, -1, 0)
                       .size();
        }
        QStringList texts;
        for (int i = 0; i < std::min(combo.count(), 200); ++i)
            texts << combo.itemText(i);
        if (!texts.contains(combo.currentText()))
            texts << combo.currentText();
        for (const QString& text : texts) {
            if (text.isEmpty())
                continue;
            const int icon = combo.itemIcon(int(texts.indexOf(text))).isNull() ? 0 : combo.iconSize().width() + 4;
            needs(&combo, text, QSize(metrics.horizontalAdvance(text) + icon, metrics.height()), room);
        }
    }

    void checkGroup(const QGroupBox& group)
    {
        if (group.title().isEmpty())
            return;
        QStyleOptionGroupBox option;
        option.initFrom(&group);
        option.text = group.title();
        option.lineWidth = 1;
        option.midLineWidth = 0;
        option.textAlignment = Qt::Alignment(group.alignment());
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        if (group.isCheckable())
            option.subControls |= QStyle::SC_GroupBoxCheckBox;
        if (group.isFlat())
            option.features |= QStyleOptionFrame::Flat;
        const QRect label
            = group.style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, &group);
        if (label.left() < 0 || label.right() > group.rect().right())
            report(&group,
                QStringLiteral("its title %1 needs %2, has %3")
                    .arg(quoted(group.title()))
                    .arg(label.right() + 1)
                    .arg(group.width()));
    }

    void checkTabs(const QTabBar& tabs)
    {
        const QFontMetrics metrics(tabs.font());
        for (int i = 0; i < tabs.count(); ++i) {
            if (!tabs.isTabVisible(i))
                continue;
            const QString text = withoutMnemonics(tabs.tabText(i));
            const QRect place = tabs.tabRect(i);
            QStyleOptionTab option;
            option.initFrom(&tabs);
            const int space = tabs.style()->pixelMetric(QStyle::PM_TabBarTabHSpace, &option, &tabs);
            const int icon = tabs.tabIcon(i).isNull() ? 0 : tabs.iconSize().width() + 4;
            needs(&tabs, text, QSize(metrics.horizontalAdvance(text) + space + icon, metrics.height()), place.size());
            if (!tabs.rect().contains(place))
                report(&tabs, QStringLiteral("the tab %1 lies outside its bar").arg(quoted(text)));
        }
    }

    void checkProgress(const QProgressBar& bar)
    {
        if (!bar.isTextVisible() || bar.text().isEmpty())
            return;
        const QFontMetrics metrics(bar.font());
        needs(&bar, bar.text(), QSize(metrics.horizontalAdvance(bar.text()), metrics.height()),
            bar.rect().adjusted(2, 2, -2, -2).size());
    }

    void checkHeader(const QAbstractItemView& view, const QHeaderView& header)
    {
        if (header.isHidden() || !view.model())
            return;
        const QAbstractItemModel* model = view.model();
        for (int section = 0; section < header.count(); ++section) {
            if (header.isSectionHidden(section) || header.sectionSize(section) == 0)
                continue;
            QStyleOptionHeader option;
            option.initFrom(&header);
            option.orientation = header.orientation();
            option.section = section;
            option.text = model->headerData(section, header.orientation(), Qt::DisplayRole).toString();
            const QVariant font = model->headerData(section, header.orientation(), Qt::FontRole);
            option.fontMetrics = QFontMetrics(font.canConvert<QFont>() ? font.value<QFont>() : header.font());
            const QVariant decoration = model->headerData(section, header.orientation(), Qt::DecorationRole);
            if (decoration.canConvert<QIcon>())
                option.icon = decoration.value<QIcon>();
            else if (decoration.canConvert<QPixmap>())
                option.icon = QIcon(decoration.value<QPixmap>());
            if (header.isSortIndicatorShown() && header.sortIndicatorSection() == section)
                option.sortIndicator = header.sortIndicatorOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortDown
                                                                                         : QStyleOptionHeader::SortUp;
            const QSize needed = header.style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), &header);
            const QSize room = header.orientation() == Qt::Horizontal
                ? QSize(header.sectionSize(section), header.height())
                : QSize(header.width(), header.sectionSize(section));
            needs(&header, QStringLiteral("heading ") + quoted(option.text), needed, room);
        }
    }

    // The widest text of each shown column among the grid's first rows fits the column.
    void checkCells(const QTableView& grid)
    {
        const QAbstractItemModel* model = grid.model();
        const int margin = 2 * (grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1);
        const int iconRoom = grid.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &grid) + 4;
        const int rows = std::min(model->rowCount(), 200);
        for (int column = 0; column < model->columnCount(); ++column) {
            if (grid.isColumnHidden(column) || grid.columnWidth(column) == 0)
                continue;
            int widest = 0;
            QString widestText;
            for (int row = 0; row < rows; ++row) {
                const QModelIndex index = model->index(row, column);
                const QString text = index.data(Qt::DisplayRole).toString();
                if (text.isEmpty())
                    continue;
                const QVariant font = index.data(Qt::FontRole);
                const QFontMetrics metrics(font.canConvert<QFont>() ? font.value<QFont>() : grid.font());
                int width = margin;
                for (const QString& line : text.split(QLatin1Char('\n')))
                    width = std::max(width, metrics.horizontalAdvance(line) + margin);
                if (index.data(Qt::DecorationRole).isValid())
                    width += iconRoom;
                if (width > widest) {
                    widest = width;
                    widestText = text;
                }
            }
            const int room = grid.columnWidth(column) - (grid.showGrid() ? 1 : 0);
            if (widest > room)
                report(&grid,
                    QStringLiteral("the column %1 cuts %2: needs %3, has %4")
                        .arg(quoted(model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString()))
                        .arg(quoted(widestText))
                        .arg(widest)
                        .arg(room));
        }
    }

    void checkView(const QAbstractItemView& view)
    {
        if (const auto* grid = qobject_cast<const QTableView*>(&view)) {
            checkHeader(view, *grid->horizontalHeader());
            checkHeader(view, *grid->verticalHeader());
            if (grid->model())
                checkCells(*grid);
        } else if (const auto* header = view.findChild<const QHeaderView*>(QString(), Qt::FindDirectChildrenOnly)) {
            checkHeader(view, *header);
        }
    }

    // A caption stands beside its field (on its row, to its right) or above it; a heading
    // stands above the captions of its fields. A caption with a buddy, or with a field that
    // its layout puts beside it, is beside that field with nothing between them, however
    // far a column of captions puts it; another is beside whatever field its text is near.
    void checkCaptions()
    {
        for (const QWidget* w : m_shown) {
            const auto* label = qobject_cast<const QLabel*>(w);
            if (!label || !isCaption(*label))
                continue;
            const QWidget* buddy = label->buddy();
            if (buddy && !buddy->isVisibleTo(&m_window)) {
                report(label, QStringLiteral("the caption %1 of a hidden field").arg(quoted(label->text())));
                continue;
            }
            // The field its layout puts beside it stands for a buddy.
            if (!buddy) {
                const QWidget* placed = layoutFieldOf(*label);
                if (placed && placed->isVisibleTo(&m_window) && isField(placed))
                    buddy = placed;
            }
            const QRect text = labelTextInWindow(*label, m_window);
            const int line = QFontMetrics(label->font()).height();
            const auto onItsRow = [&](const QRect& field) {
                return field.top() <= text.bottom() && field.bottom() >= text.top() && field.left() > text.left();
            };
            const auto under = [&](const QRect& field) {
                return field.top() > text.center().y() && field.top() - text.bottom() <= line
                    && field.right() >= text.left() && field.left() <= text.right() + 3 * line;
            };
            bool beside = false;
            if (buddy) {
                const QRect field = rectInWindow(buddy, m_window);
                const bool between = std::any_of(m_shown.begin(), m_shown.end(), [&](const QWidget* other) {
                    if (other == label || other == buddy || !isField(other) || other->isAncestorOf(buddy))
                        return false;
                    const QRect r = rectInWindow(other, m_window);
                    return onItsRow(r) && r.left() >= text.right() && r.right() < field.left();
                });
                beside = (onItsRow(field) && !between) || under(field);
            } else {
                beside = std::any_of(m_shown.begin(), m_shown.end(), [&](const QWidget* other) {
                    if (other == label)
                        return false;
                    const QRect r = rectInWindow(other, m_window);
                    const auto* otherLabel = qobject_cast<const QLabel*>(other);
                    if (otherLabel && isCaption(*otherLabel))
                        return under(r); // a heading over captions
                    return isField(other) && ((onItsRow(r) && r.left() - text.right() <= 3 * line) || under(r));
                });
            }
            if (!beside)
                report(label, QStringLiteral("the caption %1 is beside no field").arg(quoted(label->text())));
        }
    }

    const QWidget& m_window;
    QRect m_workArea;
    std::vector<const QWidget*> m_shown;
    std::vector<std::string> m_misfits;
};

} // namespace

QRect WorkArea(const QWidget* window)
{
    const QScreen* screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(QPoint(0, 0), kSmallScreen);
}

std::vector<std::string> WindowMisfits(const QWidget& window, QRect workArea)
{
    return WindowFitCheck(window, workArea.isNull() ? WorkArea(&window) : workArea).run();
}

std::string MisfitReport(const QWidget& window, QRect workArea)
{
    std::ostringstream text;
    for (const std::string& line : WindowMisfits(window, workArea))
        text << "\n  " << line;
    return text.str();
}

ScaledFont::ScaledFont(double factor)
    : m_saved(QApplication::font())
{
    QFont font = m_saved;
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else
        font.setPixelSize(qRound(font.pixelSize() * factor));
    QApplication::setFont(font);
}

ScaledFont::~ScaledFont()
{
    QApplication::setFont(m_saved);
}

std::vector<double> WindowScales()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen && screen->devicePixelRatio() > 1.0)
        return { 1.0 };
    return { 1.0, 1.25 };
}

void PictureIfAsked(const QWidget& window, const std::string& name, double scale)
{
    const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QString base = QString::fromStdString(name);
    if (scale != 1.0)
        base += QStringLiteral("-at-") + QString::number(scale);
    if (const qreal ratio = window.devicePixelRatioF(); ratio > 1.0)
        base += QStringLiteral("-at-dpr-") + QString::number(ratio);
    const QString file = QDir(folder).filePath(base + QStringLiteral(".png"));
    if (const_cast<QWidget&>(window).grab().save(file))
        std::printf("captured %s\n", file.toLocal8Bit().constData());
    else
        std::printf("not written: %s\n", file.toLocal8Bit().constData());
}

} // namespace uitest
