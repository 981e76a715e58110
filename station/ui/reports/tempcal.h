#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>

class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

namespace quorvel {
class TIncubator;
struct TModbusReply;
} // namespace quorvel

namespace quorvel::platform {
class SoundPlayer;
}

namespace quorvel::reports {

class TfrmCalReport;

inline constexpr int kStabilizationSeconds = 900;

// Whether a reference reading (tenths of a degree) suits the setpoint of its point.
[[nodiscard]] bool ReferenceInRange(int setpoint, int referenceTenths);
// The countdown already elapsed since `since` (TDateTime; 0: none): the seconds of the
// time-of-day part of the difference.
[[nodiscard]] int ElapsedWaitSeconds(double since, double now);
// "Please wait ... (Remaining time: m:ss")" for a countdown at `elapsed` seconds.
[[nodiscard]] QString RemainingTimeText(int elapsed);

// The instruction window shown before a calibration starts.
class TfrmTempCalInfo final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmTempCalInfo(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
};

// The temperature calibration window of one reader.
class TfrmTempCal final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmTempCal(QWidget* parent = nullptr);
    ~TfrmTempCal() override;

    std::shared_ptr<TIncubator> Incubator;
    std::uint8_t Side = 0;
    std::uint16_t CurrentTemp = 0;
    std::uint16_t TempA = 0;
    std::uint16_t TempB = 0;
    std::uint8_t Step = 0;
    std::uint16_t State = 0;
    std::uint16_t PrevState = 0;
    QLabel* BlinkTarget = nullptr;
    std::uint16_t SetpointA = 0;
    std::uint16_t SetpointB = 0;
    bool WaitDone = false;
    int WaitCounter = 0;
    bool LinkLost = false;

    QPushButton* btnStart;
    QPushButton* btnCancel;
    QWidget* Panel1;
    QLabel* imgStep1;
    QLabel* imgStep2;
    QLabel* imgStep3;
    QLabel* imgStep4;
    QLabel* lblStep1;
    QLabel* lblStep2;
    QLabel* lblStep3;
    QLabel* lblStep4;
    QLabel* lblEnterTempA;
    QLabel* lblEnterTempB;
    QProgressBar* progressA;
    QProgressBar* progressB;
    QDoubleSpinBox* spnTempA;
    QDoubleSpinBox* spnTempB;
    QPushButton* btnSetTempA;
    QPushButton* btnSetTempB;
    QLabel* imgSetTempA;
    QLabel* imgSetTempB;
    QPushButton* Button1;
    QLabel* lblTemp;
    // Says that the reader did not take a command (hidden until then).
    QLabel* lblCommandFailed;
    QTimer* timerRead;
    QTimer* timerBlink;
    QTimer* timerFakeWaitA;
    QTimer* timerFakeWaitB;
    QTimer* timerSoundAlert;

    // ---- seams ----
    // The clock (TDateTime); the system's by default.
    std::function<double()> now;
    // The instruction window; shown modally by default.
    std::function<void(QWidget* parent)> showInfo;
    // The certificate window, filled; shown modally by default.
    std::function<void(TfrmCalReport& certificate)> showCertificate;
    // Pauses of the exchanges (ms): before the status read and between the two cancel
    // writes.
    int StatusReadPauseMs = 25;
    int CancelPauseMs = 1000;
    // A write that meets a busy reader (another request of its link is running, such as
    // the discovery thread's poll) is made again, up to this many times in all, after a
    // pause as long as one exchange of the reader's protocol (its wait after sending and
    // the silence that ends a reply) unless BusyRetryPauseMs is 0 or more.
    int BusyWriteAttempts = 4;
    int BusyRetryPauseMs = -1;
    // The player of the alert sound; the platform's by default.
    platform::SoundPlayer* soundPlayer = nullptr;
    int soundsPlayed = 0;

    // The picture a step image shows (0 done, 2 in progress, -1 none).
    [[nodiscard]] static int pictureOf(const QLabel* image);

    void ResumeCalibration();
    void FormShow();
    void PlaySound();
    void CalibrationReport();
    void ReadStatus();
    void CalibrationStep(const TModbusReply& reply);
    [[nodiscard]] bool CheckReference(double value);
    void SetBlink(QLabel* image, int entry, bool blink);
    void CancelCalibration();
    void ResetWindow();
    void UpdateButtons();

    void btnStartClick();
    void btnCancelClick();
    void btnSetTempAClick();
    void btnSetTempBClick();
    void timerReadTimer();
    void timerBlinkTimer();
    void timerFakeWaitATimer();
    void timerFakeWaitBTimer();
    void timerSoundAlertTimer();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct EntryControls {
        QLabel* label;
        QProgressBar* progress;
        QTimer* fakeWait;
        QDoubleSpinBox* field;
        QPushButton* apply;
        QLabel* image;
        QLabel* stepImage;
    };
    [[nodiscard]] EntryControls controlsA() const;
    [[nodiscard]] EntryControls controlsB() const;
    void beginReferenceEntry(const EntryControls& c);
    void finishReferenceEntry(const EntryControls& c);
    void fakeWaitTick(const EntryControls& c);
    void applyReference(const EntryControls& c);
    void linkLost();
    [[nodiscard]] std::uint16_t setpointOfSide() const;
    // Writes one register of unit 1, again while the reader is busy; false when it stayed
    // busy (logged, and said in the window). The reply's status goes to `status`.
    [[nodiscard]] bool write(std::uint16_t reg, std::uint16_t value, std::uint8_t* status = nullptr);
    void showCommandFailed();
    // The start command: one write, again after a pause while the reader is busy.
    void tryStart();
    void startAccepted();
    int m_startAttempt = 0;
};

// The main window's "Temperature calibration" once its checks passed: the window (made
// once) for the reader, shown without waiting.
void ShowTempCal(QWidget* parent, std::shared_ptr<TIncubator> incubator);
// Takes over a calibration already running on the reader.
void ResumeTempCal(QWidget* parent, std::shared_ptr<TIncubator> incubator);
// The window, made on first use; null before.
[[nodiscard]] TfrmTempCal* TempCalWindow(QWidget* parent, bool create = true);

} // namespace quorvel::reports
