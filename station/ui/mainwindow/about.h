#pragma once

#include <QDialog>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>

class QLabel;
class QPushButton;

namespace quorvel::platform {
class TrayIcon;
}

namespace quorvel::ui {

inline constexpr const char* kReleaseText = "4.6";

// The about window's lines for a selected reader (or none: empty model, serial 0).
struct AboutLines {
    QString product;
    QString version;
    QString info;
    QString serial;
};
[[nodiscard]] AboutLines AboutLinesFor(
    const QString& model, const std::array<std::uint8_t, 4>& firmware, int loteNumber, int serial);

// The about window. The start-up keeps one for the whole run: its tray icon carries the
// discovery thread's notices.
class TfrmAbout final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);
    ~TfrmAbout() override;

    QLabel* Image1;
    QLabel* lblTitle;
    QLabel* lblProduct;
    QLabel* lblVersion;
    QLabel* lblInfo;
    QLabel* lblSerial;
    QPushButton* btnClose;
    std::unique_ptr<platform::TrayIcon> TrayIcon;

    // A notice from the tray icon, without a title; a time-out of 0 means 5 s. Never
    // throws, and may be called from any thread (the notice is shown by the GUI thread).
    void ShowTrayBalloon(const QString& text, int timeoutMs) noexcept;

public slots:
    void FormShow();

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace quorvel::ui
