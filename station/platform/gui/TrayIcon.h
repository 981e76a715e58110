#pragma once

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QSystemTrayIcon;
class QTimer;

namespace quorvel::platform {

// A small notice in the corner of the screen, for desktops without a system tray.
class BalloonBubble final : public QWidget {
    Q_OBJECT
public:
    BalloonBubble();
    void showNotice(const QString& title, const QString& text, int timeoutMs);
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString text() const;
    [[nodiscard]] int timeoutMs() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* m_title;
    QLabel* m_text;
    QTimer* m_timer;
};

// The station's icon in the system tray, with its balloon notices. Where no tray exists
// (or the icon is hidden) a notice appears as a bubble in the screen's corner instead.
class TrayIcon {
public:
    explicit TrayIcon(const QIcon& icon, bool visible);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    void setIcon(const QIcon& icon);
    void setVisible(bool visible);
    [[nodiscard]] bool isVisible() const { return m_visible; }

    void showBalloon(const QString& title, const QString& text, int timeoutMs);

    // The last notice, as it was shown (for the station's own checks and tests).
    struct Notice {
        QString title;
        QString text;
        int timeoutMs = 0;
        bool inTray = false; // false: shown as a bubble
    };
    [[nodiscard]] const Notice& lastNotice() const { return m_last; }
    [[nodiscard]] BalloonBubble* bubble() const { return m_bubble; }

private:
    QIcon m_icon;
    bool m_visible;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QPointer<BalloonBubble> m_bubble;
    Notice m_last;
};

} // namespace quorvel::platform
