#pragma once

#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QString>

class QLabel;
class QTimer;
class QToolButton;

namespace quorvel::ui {

// The main window's slide-in notification bar: a text, a close button and a close image.
class TNotificationBar final : public QFrame {
    Q_OBJECT
public:
    explicit TNotificationBar(QWidget* parent = nullptr);
    void setCaption(const QString& text);
    [[nodiscard]] QString caption() const;
    void setBarColor(const QColor& color);
    [[nodiscard]] QColor barColor() const;

    QLabel* lblText;
    QToolButton* btnCloseTopbar;
    QLabel* imgCloseTopbar;

signals:
    void closeRequested();
    // The pointer entered or left the bar, its close button or its close image.
    void hoverChanged(bool inside);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

// Set by the main window when it is first shown; empty before.
extern QPointer<TNotificationBar> TopBar;
extern QPointer<QTimer> TopBarTimer;

// Puts the text into the bar, slides it in from the top (300 ms) and (re)starts the
// bar's timer with `intervalMs`; nothing without a bar.
void ShowTopbar(const QString& text, int intervalMs);
// Slides the bar out upwards (300 ms) and hides it; nothing without a bar.
void HideTopbar();

// A balloon-style tooltip shown over a control while the pointer is on it.
class TBalloonTip final : public QFrame {
    Q_OBJECT
public:
    explicit TBalloonTip(QWidget* owner);
    void showAt(QWidget* control, int icon, const QString& title, const QString& text, const QColor& background,
        const QColor& textColor);
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString text() const;
    [[nodiscard]] int iconKind() const { return m_icon; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* m_iconLabel;
    QLabel* m_title;
    QLabel* m_text;
    QPointer<QWidget> m_control;
    int m_icon = 0;
};

// The tooltip window of the grids' headings; created and destroyed by their handlers.
extern QPointer<TBalloonTip> ToolTipWindow;

// Shows the balloon at the control: `icon` mod 4 picks none, information, warning or
// error; the text wraps at 200 pixels. Nothing when there is no tooltip window.
void ShowBalloonTip(QWidget* control, int icon, const QString& title, const QString& text, const QColor& background,
    const QColor& textColor);

// The wait cursor over the whole application while the object lives.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace quorvel::ui
