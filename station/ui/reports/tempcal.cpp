#include "ui/reports/tempcal.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/Log.h"
#include "data/base/Messages.h"
#include "devices/Incubator.h"
#include "devices/ModBus.h"
#include "devices/ReaderLock.h"
#include "installation/Installation.h"
#include "platform/SoundPlayer.h"
#include "platform/gui/Desktop.h"
#include "ui/common/Dialogs.h"
#include "ui/common/ModalRun.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/Sounds.h"
#include "ui/common/WindowHelpers.h"
#include "ui/reports/calreport.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace quorvel::reports {

namespace {

constexpr int kTemperatureRegister = 2;
constexpr int kStatusBlock = 19;
constexpr int kStatusBlockCount = 7;
constexpr std::uint16_t kStartCommand = 15;
constexpr std::uint16_t kCancelCommand = 240;
constexpr const char* kPictureProperty = "picture";

const QString& readBusyText()
{
    static const QString text = QStringLiteral(" *Warning , Hay un LOCK, esperando para hacer 03");
    return text;
}

const QString& writeBusyText()
{
    static const QString text = QStringLiteral(" *Warning , Hay un LOCK, esperando para hacer 06");
    return text;
}

std::shared_ptr<TModBus> modbusOf(const std::shared_ptr<TIncubator>& incubator)
{
    if (!incubator)
        return nullptr;
    auto lock = ReaderLock();
    return incubator->ModBus;
}

void setCalibrationStatus(const std::shared_ptr<TIncubator>& incubator, std::uint16_t status)
{
    if (!incubator)
        return;
    auto lock = ReaderLock();
    incubator->CalibrationStatus = status;
}

QLabel* makeImage(QWidget* parent)
{
    auto* image = new QLabel(parent);
    image->setFixedSize(20, 20);
    image->setProperty(kPictureProperty, -1);
    image->hide();
    return image;
}

QString oneDecimal(double value)
{
    return QString::asprintf("%3.1f", value);
}

QPointer<TfrmTempCal>& theWindow()
{
    static QPointer<TfrmTempCal> window;
    return window;
}

} // namespace

// ---- rules ---------------------------------------------------------------------------------------

bool ReferenceInRange(int setpoint, int referenceTenths)
{
    if (setpoint == 370)
        return referenceTenths >= 300 && referenceTenths <= 440;
    if (setpoint == 600)
        return referenceTenths >= 530 && referenceTenths <= 670;
    return referenceTenths == 0;
}

int ElapsedWaitSeconds(double since, double now)
{
    if (since == 0.0)
        return 0;
    const qint64 ms = DateTimeToMs(now) - DateTimeToMs(since);
    const qint64 dayMs = 86400000;
    const qint64 timeOfDay = ((ms % dayMs) + dayMs) % dayMs;
    return static_cast<int>(std::lround(static_cast<double>(timeOfDay) / 1000.0));
}

QString RemainingTimeText(int elapsed)
{
    const int r = kStabilizationSeconds - elapsed;
    return Msg("rsprecisionstabilization") + u'\r' + Msg("rspleasewait") + QStringLiteral(" ... (")
        + Msg("rsremainingtime") + QStringLiteral(": ") + QString::number(r / 60) + u':'
        + QStringLiteral("%1").arg(r % 60, 2, 10, QLatin1Char('0')) + QStringLiteral("\")");
}

// ---- instruction window ------------------------------------------------------------------------------

TfrmTempCalInfo::TfrmTempCalInfo(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmTempCalInfo"));
    ui::ResizeWithinScreen(*this, QSize(500, 443));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(this);
    text->setObjectName(QStringLiteral("lblInfo"));
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    auto* ok = new QPushButton(ui::OkButtonCaption(), this);
    layout->addWidget(ok, 0, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmTempCalInfo::showEvent(QShowEvent* event)
{
    setWindowTitle(Msg("rstempcal"));
    findChild<QLabel*>(QStringLiteral("lblInfo"))->setText(Msg("rscalibrationinfo"));
    QDialog::showEvent(event);
}

// ---- the calibration window ------------------------------------------------------------------------------

TfrmTempCal::TfrmTempCal(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmTempCal"));
    btnStart = new QPushButton(this);
    btnCancel = new QPushButton(this);
    btnCancel->setEnabled(false);
    Panel1 = new QWidget(this);
    auto* grid = new QGridLayout(Panel1);
    QLabel** images[] = { &imgStep1, &imgStep2, &imgStep3, &imgStep4 };
    QLabel** labels[] = { &lblStep1, &lblStep2, &lblStep3, &lblStep4 };
    for (int i = 0; i < 4; ++i) {
        *images[i] = makeImage(Panel1);
        *labels[i] = new QLabel(Panel1);
        (*labels[i])->hide();
    }
    lblEnterTempA = new QLabel(Panel1);
    lblEnterTempB = new QLabel(Panel1);
    progressA = new QProgressBar(Panel1);
    progressB = new QProgressBar(Panel1);
    spnTempA = new QDoubleSpinBox(Panel1);
    spnTempB = new QDoubleSpinBox(Panel1);
    btnSetTempA = new QPushButton(Panel1);
    btnSetTempB = new QPushButton(Panel1);
    imgSetTempA = makeImage(Panel1);
    imgSetTempB = makeImage(Panel1);
    for (QDoubleSpinBox* field : { spnTempA, spnTempB }) {
        field->setDecimals(1);
        field->setSingleStep(0.1);
    }
    for (QWidget* w : std::initializer_list<QWidget*> {
             lblEnterTempA, lblEnterTempB, progressA, progressB, spnTempA, spnTempB, btnSetTempA, btnSetTempB })
        w->hide();
    Button1 = new QPushButton(QStringLiteral("Report"), Panel1);
    int row = 0;
    const auto stepRow = [&](QLabel* image, QLabel* label) {
        grid->addWidget(image, row, 0);
        grid->addWidget(label, row, 1, 1, 3);
        ++row;
    };
    const auto entryRow
        = [&](QLabel* label, QProgressBar* progress, QDoubleSpinBox* field, QPushButton* apply, QLabel* image) {
              grid->addWidget(label, row++, 1, 1, 3);
              grid->addWidget(progress, row++, 1, 1, 3);
              grid->addWidget(image, row, 0);
              grid->addWidget(field, row, 1);
              grid->addWidget(apply, row, 2);
              ++row;
          };
    stepRow(imgStep1, lblStep1);
    stepRow(imgStep2, lblStep2);
    entryRow(lblEnterTempA, progressA, spnTempA, btnSetTempA, imgSetTempA);
    stepRow(imgStep3, lblStep3);
    stepRow(imgStep4, lblStep4);
    entryRow(lblEnterTempB, progressB, spnTempB, btnSetTempB, imgSetTempB);
    grid->addWidget(Button1, row, 3);
    lblTemp = new QLabel(this);
    lblTemp->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblCommandFailed = new QLabel(this);
    lblCommandFailed->setObjectName(QStringLiteral("lblCommandFailed"));
    lblCommandFailed->setWordWrap(true);
    lblCommandFailed->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
    lblCommandFailed->hide();

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    top->addWidget(btnStart);
    top->addWidget(btnCancel);
    top->addStretch();
    top->addWidget(lblTemp);
    layout->addLayout(top);
    layout->addWidget(lblCommandFailed);
    layout->addWidget(Panel1);

    const auto makeTimer = [this](int ms) {
        auto* t = new QTimer(this);
        t->setInterval(ms);
        return t;
    };
    timerRead = makeTimer(5000);
    timerBlink = makeTimer(500);
    timerFakeWaitA = makeTimer(1000);
    timerFakeWaitB = makeTimer(1000);
    timerSoundAlert = makeTimer(60000);

    // FormCreate: the program's alert sound goes to the temporary folder as well.
    (void)ui::WriteNotificationSound(QDir::tempPath());
    LinkLost = false;
    Step = 0;
    State = 0;
    PrevState = 0;
    WaitCounter = 0;
    lblTemp->clear();
    btnStart->setText(Msg("rsstartcalibration"));
    btnCancel->setText(Msg("rscancelcalibration"));
    btnSetTempA->setText(Msg("rsapplychanges"));
    btnSetTempB->setText(Msg("rsapplychanges"));
    Button1->hide(); // FormActivate

    now = [] { return QDateTimeToDateTime(QDateTime::currentDateTime()); };
    showInfo = [](QWidget* p) {
        TfrmTempCalInfo info(p);
        (void)ui::RunModal(info);
    };
    showCertificate = [](TfrmCalReport& certificate) { certificate.exec(); };

    connect(btnStart, &QPushButton::clicked, this, &TfrmTempCal::btnStartClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmTempCal::btnCancelClick);
    connect(btnSetTempA, &QPushButton::clicked, this, &TfrmTempCal::btnSetTempAClick);
    connect(btnSetTempB, &QPushButton::clicked, this, &TfrmTempCal::btnSetTempBClick);
    connect(Button1, &QPushButton::clicked, this, &TfrmTempCal::CalibrationReport);
    connect(spnTempA, &QDoubleSpinBox::valueChanged, timerSoundAlert, &QTimer::stop);
    connect(spnTempB, &QDoubleSpinBox::valueChanged, timerSoundAlert, &QTimer::stop);
    connect(timerRead, &QTimer::timeout, this, &TfrmTempCal::timerReadTimer);
    connect(timerBlink, &QTimer::timeout, this, &TfrmTempCal::timerBlinkTimer);
    connect(timerFakeWaitA, &QTimer::timeout, this, &TfrmTempCal::timerFakeWaitATimer);
    connect(timerFakeWaitB, &QTimer::timeout, this, &TfrmTempCal::timerFakeWaitBTimer);
    connect(timerSoundAlert, &QTimer::timeout, this, &TfrmTempCal::timerSoundAlertTimer);
}

TfrmTempCal::~TfrmTempCal() = default;

int TfrmTempCal::pictureOf(const QLabel* image)
{
    return image ? image->property(kPictureProperty).toInt() : -1;
}

TfrmTempCal::EntryControls TfrmTempCal::controlsA() const
{
    return { lblEnterTempA, progressA, timerFakeWaitA, spnTempA, btnSetTempA, imgSetTempA, imgStep2 };
}

TfrmTempCal::EntryControls TfrmTempCal::controlsB() const
{
    return { lblEnterTempB, progressB, timerFakeWaitB, spnTempB, btnSetTempB, imgSetTempB, imgStep4 };
}

std::uint16_t TfrmTempCal::setpointOfSide() const
{
    return Side == 2 ? SetpointB : SetpointA;
}

bool TfrmTempCal::write(std::uint16_t reg, std::uint16_t value, std::uint8_t* status)
{
    const auto modbus = modbusOf(Incubator);
    if (!modbus)
        return false;
    const TModBus::Timing& timing = modbus->timing();
    const int pause = BusyRetryPauseMs >= 0 ? BusyRetryPauseMs : timing.afterSendMs + timing.receiveTimeoutMs;
    TModbusReply reply;
    for (int attempt = 1;; ++attempt) {
        modbus->WriteSingleRegister(regmap::kUnit, reg, value, reply);
        if (reply.Status != ModbusStatus::kBusy)
            break;
        Log(2, writeBusyText());
        if (attempt >= BusyWriteAttempts)
            break;
        // The running request ends within about one exchange; then try again. No lock is
        // held here, and the discovery thread never waits for this window.
        ui::WaitCursor wait;
        QThread::msleep(static_cast<unsigned long>(std::max(pause, 0)));
    }
    if (status)
        *status = reply.Status;
    if (reply.Status == ModbusStatus::kBusy) {
        showCommandFailed();
        return false;
    }
    return true;
}

void TfrmTempCal::showCommandFailed()
{
    lblCommandFailed->setText(Msg("rscalcommandfailed"));
    lblCommandFailed->show();
}

// ---- showing and taking over ----------------------------------------------------------------------

void TfrmTempCal::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TfrmTempCal::FormShow()
{
    PrevState = 0;
    std::uint16_t status = 0;
    if (Incubator) {
        auto lock = ReaderLock();
        status = Incubator->CalibrationStatus;
    }
    State = status;
    Step = (State == 2 || State == 4) ? 1 : 0;
    if (State != 0)
        State = 256;
    timerRead->start();
}

void TfrmTempCal::ResumeCalibration()
{
    FormShow();
    btnStart->setEnabled(false);
    btnCancel->setEnabled(true);
}

void TfrmTempCal::hideEvent(QHideEvent* event)
{
    ResetWindow();
    QDialog::hideEvent(event);
}

void TfrmTempCal::closeEvent(QCloseEvent* event)
{
    // FormCloseQuery
    if (!LinkLost && State >= 1 && State <= 4) {
        const int answer = ui::dialogs().message(this, ui::MsgIcon::Question, Msg("defaultcaption"),
            ExpandLineBreaks(Msg("rscalibrationcancel")), ui::MsgYes | ui::MsgNo);
        if (answer != ui::MsgYes) {
            event->ignore();
            return;
        }
        // FormClose
        CancelCalibration();
    }
    QDialog::closeEvent(event);
}

// ---- start, poll, steps ------------------------------------------------------------------------------

void TfrmTempCal::btnStartClick()
{
    if (showInfo)
        showInfo(this);
    Log(0, QStringLiteral("Begin calibration"));
    lblCommandFailed->hide();
    // Until the reader took the command, or said it could not: the click is in progress.
    btnStart->setEnabled(false);
    m_startAttempt = 0;
    tryStart();
}

void TfrmTempCal::tryStart()
{
    // A window closed meanwhile gave its reader back: nothing is sent any more.
    if (!isVisible())
        return;
    const auto modbus = modbusOf(Incubator);
    if (!modbus) {
        // The reader lost its link; the main window names it.
        btnStart->setEnabled(true);
        return;
    }
    TModbusReply reply;
    modbus->WriteSingleRegister(regmap::kUnit, regmap::CalibrationCommandRegister, kStartCommand, reply);
    if (reply.Status == ModbusStatus::kBusy) {
        Log(2, writeBusyText());
        // The running request ends within about one exchange: try again then, from the
        // event loop, so that the window goes on answering meanwhile.
        if (++m_startAttempt < BusyWriteAttempts) {
            const TModBus::Timing& timing = modbus->timing();
            const int pause = BusyRetryPauseMs >= 0 ? BusyRetryPauseMs : timing.afterSendMs + timing.receiveTimeoutMs;
            QTimer::singleShot(std::max(pause, 0), this, &TfrmTempCal::tryStart);
            return;
        }
        showCommandFailed();
        btnStart->setEnabled(true);
        return;
    }
    startAccepted();
}

void TfrmTempCal::startAccepted()
{
    if (Incubator) {
        auto lock = ReaderLock();
        Incubator->CalibrationTime = 0;
    }
    State = 0;
    Step = 0;
    timerRead->start();
    lblStep1->setText(Msg("rscalibrating"));
    lblStep1->show();
    btnStart->setEnabled(false);
}

void TfrmTempCal::timerReadTimer()
{
    if (isVisible())
        ReadStatus();
}

void TfrmTempCal::linkLost()
{
    LinkLost = true;
    timerRead->stop();
    ui::dialogs().message(
        this, ui::MsgIcon::Error, Msg("defaultcaption"), ExpandLineBreaks(Msg("rscommerror")), ui::MsgOk);
    setResult(QDialog::Rejected);
}

void TfrmTempCal::ReadStatus()
{
    if (State == 6)
        return;
    const auto modbus = modbusOf(Incubator);
    if (!modbus)
        return;
    const auto readBlock = [&]() -> bool {
        if (StatusReadPauseMs > 0)
            QThread::msleep(static_cast<unsigned long>(StatusReadPauseMs));
        TModbusReply block;
        modbus->ReadHoldingRegisters(regmap::kUnit, kStatusBlock, kStatusBlockCount, block);
        if (block.Status == ModbusStatus::kBusy) {
            Log(2, readBusyText());
            return true;
        }
        if (block.Status == ModbusStatus::kFailed) {
            linkLost();
            return true;
        }
        if (block.Status == ModbusStatus::kOk) {
            CalibrationStep(block);
            UpdateButtons();
        }
        return true;
    };
    try {
        TModbusReply temp;
        modbus->ReadHoldingRegisters(regmap::kUnit, kTemperatureRegister, 1, temp);
        if (temp.Status == ModbusStatus::kBusy) {
            Log(2, readBusyText());
            return;
        }
        if (temp.Status == ModbusStatus::kFailed) {
            linkLost();
            return;
        }
        // A reply that failed otherwise carries no temperature; the last one stays.
        if (temp.Status == ModbusStatus::kOk)
            CurrentTemp = temp.Register(0);
        readBlock();
    } catch (const std::exception& error) {
        Log(2, QStringLiteral(" *Warning , Excepcion al leer cosas(1): ") + QString::fromUtf8(error.what()));
        try {
            readBlock();
        } catch (const std::exception& again) {
            Log(2, QStringLiteral(" *Warning , Excepcion al leer cosas(1): ") + QString::fromUtf8(again.what()));
        }
    }
}

void TfrmTempCal::CalibrationStep(const TModbusReply& reply)
{
    lblTemp->setText(oneDecimal(CurrentTemp / 10.0) + QStringLiteral("\u00b0C"));
    PrevState = State;
    State = reply.Register(0);
    SetpointA = reply.Register(1);
    SetpointB = reply.Register(4);
    QString stepText;
    const auto stabilising = [](std::uint16_t setpoint) {
        return Msg("rscalibrating") + QStringLiteral(" (") + QStringLiteral("%1").arg(setpoint / 10, 2)
            + QStringLiteral("\u00b0C) ...");
    };
    switch (State) {
    case 1:
        Side = 1;
        stepText = stabilising(SetpointA);
        break;
    case 2:
        Side = 1;
        stepText = Msg("rstempstable").replace(QStringLiteral("%d"), QStringLiteral("1"));
        if (Step == 0)
            Step = 1;
        break;
    case 3:
        Side = 2;
        stepText = stabilising(SetpointB);
        break;
    case 4:
        Side = 2;
        stepText = Msg("rstempstable").replace(QStringLiteral("%d"), QStringLiteral("2"));
        if (Step == 0)
            Step = 1;
        break;
    default:
        break;
    }
    if (State != PrevState) {
        setCalibrationStatus(Incubator, State);
        Log(2,
            QStringLiteral("Calibration status change from: %1 to %2. With step: %3")
                .arg(PrevState)
                .arg(State)
                .arg(Step));
        if (State == 5) {
            CancelCalibration();
            return;
        }
        if (State == 6) {
            Log(0, QStringLiteral("Calibration Complete"));
            QString text = Msg("rscalibrationdone");
            text.replace(QStringLiteral("%s"), ui::OkButtonCaption());
            ui::dialogs().message(
                this, ui::MsgIcon::Information, Msg("defaultcaption"), ExpandLineBreaks(text), ui::MsgOk);
            CalibrationReport();
            setResult(QDialog::Accepted);
            return;
        }
        ++Step;
        if ((State == 2 || State == 4) && Step == 2) {
            SetBlink(imgStep2, 2, true);
            spnTempA->setEnabled(true);
        }
        if ((State == 2 || State == 4) && Step == 4) {
            SetBlink(imgStep4, 2, true);
            spnTempB->setEnabled(true);
        }
        switch (Step) {
        case 1:
            lblStep1->setText(stepText);
            lblStep1->show();
            SetBlink(imgStep1, 2, true);
            break;
        case 2:
            lblStep2->setText(stepText);
            lblStep2->show();
            SetBlink(imgStep1, 0, false);
            beginReferenceEntry(controlsA());
            break;
        case 3:
            lblStep3->setText(stepText);
            lblStep3->show();
            SetBlink(imgStep3, 2, true);
            break;
        case 4:
            lblStep4->setText(stepText);
            lblStep4->show();
            SetBlink(imgStep3, 0, false);
            beginReferenceEntry(controlsB());
            break;
        default:
            break;
        }
    }
    lblTemp->setText(lblTemp->text() + QStringLiteral(" / Status: ") + QString::number(State));
}

// ---- the reference entry ------------------------------------------------------------------------------

void TfrmTempCal::beginReferenceEntry(const EntryControls& c)
{
    c.label->setText(Msg("rsprecisionstabilization"));
    double since = 0;
    if (Incubator) {
        auto lock = ReaderLock();
        since = Incubator->CalibrationTime;
    }
    if (since != 0.0) {
        WaitCounter = ElapsedWaitSeconds(since, now());
    } else {
        WaitCounter = 0;
        if (Incubator) {
            auto lock = ReaderLock();
            Incubator->CalibrationTime = now();
        }
    }
    c.progress->setMaximum(kStabilizationSeconds);
    c.progress->setValue(std::min(WaitCounter, kStabilizationSeconds));
    c.progress->show();
    c.label->show();
    WaitDone = false;
    // The wait goes on in the fake-wait timer; the entry follows its end.
    c.fakeWait->start();
}

void TfrmTempCal::fakeWaitTick(const EntryControls& c)
{
    ++WaitCounter;
    c.progress->setValue(std::min(WaitCounter, kStabilizationSeconds));
    c.label->setText(ui::DisplayedText(RemainingTimeText(std::min(WaitCounter, kStabilizationSeconds))));
    if (WaitCounter > kStabilizationSeconds - 1) {
        c.fakeWait->stop();
        WaitDone = true;
        finishReferenceEntry(c);
    }
}

void TfrmTempCal::timerFakeWaitATimer()
{
    fakeWaitTick(controlsA());
}

void TfrmTempCal::timerFakeWaitBTimer()
{
    fakeWaitTick(controlsB());
}

void TfrmTempCal::finishReferenceEntry(const EntryControls& c)
{
    const std::uint16_t setpoint = setpointOfSide();
    if (setpoint == 370 || setpoint == 600) {
        c.field->setRange(0.0, 100.0);
        c.field->setValue(setpoint == 370 ? 37.0 : 60.0);
    }
    SetBlink(c.image, 2, true);
    timerRead->stop();
    c.label->setText(Msg("rscalibrationinput").replace(QStringLiteral("%s"), Msg("rsapplychanges")));
    c.label->setStyleSheet(QStringLiteral("color: navy"));
    c.label->show();
    c.field->show();
    c.apply->show();
    raise();
    activateWindow();
    PlaySound();
    timerSoundAlert->start();
}

void TfrmTempCal::applyReference(const EntryControls& c)
{
    timerSoundAlert->stop();
    const std::uint16_t reg
        = Side == 2 ? regmap::ReferenceTemperatureRegisters[1] : regmap::ReferenceTemperatureRegisters[0];
    const double value = c.field->value();
    if (!CheckReference(value))
        return;
    c.apply->setEnabled(false);
    c.field->setEnabled(false);
    if (!Incubator || !modbusOf(Incubator))
        return;
    if (!write(reg, static_cast<std::uint16_t>(std::lround(value * 10.0))))
        return;
    SetBlink(c.stepImage, 0, false);
    SetBlink(c.image, 0, false);
    ReadStatus();
    timerRead->start();
}

void TfrmTempCal::btnSetTempAClick()
{
    applyReference(controlsA());
}

void TfrmTempCal::btnSetTempBClick()
{
    applyReference(controlsB());
}

bool TfrmTempCal::CheckReference(double value)
{
    if (ReferenceInRange(setpointOfSide(), static_cast<int>(std::lround(value * 10.0))))
        return true;
    ui::dialogs().message(this, ui::MsgIcon::Warning, Msg("defaultcaption"), Msg("rscalibrationerror"), ui::MsgOk);
    return false;
}

void TfrmTempCal::SetBlink(QLabel* image, int entry, bool blink)
{
    BlinkTarget = image;
    if (!image)
        return;
    image->setProperty(kPictureProperty, entry);
    image->setPixmap(
        style()->standardIcon(entry == 0 ? QStyle::SP_DialogApplyButton : QStyle::SP_BrowserReload).pixmap(16, 16));
    if (blink) {
        timerBlink->start();
    } else {
        timerBlink->stop();
        image->show();
    }
}

void TfrmTempCal::timerBlinkTimer()
{
    if (BlinkTarget)
        BlinkTarget->setVisible(!BlinkTarget->isVisible());
}

void TfrmTempCal::PlaySound()
{
    ++soundsPlayed;
    (void)ui::PlayNotificationSound(soundPlayer);
    platform::AlertWindow(this);
    if (parentWidget())
        platform::AlertWindow(parentWidget()->window());
}

void TfrmTempCal::timerSoundAlertTimer()
{
    PlaySound();
}

void TfrmTempCal::UpdateButtons()
{
    btnCancel->setEnabled(State >= 1 && State <= 4);
    lblTemp->setStyleSheet(timerRead->isActive() ? QStringLiteral("color: navy") : QStringLiteral("color: black"));
}

// ---- cancel and reset ------------------------------------------------------------------------------

void TfrmTempCal::CancelCalibration()
{
    Log(2, QStringLiteral("TempCal::CancelCalibration"));
    timerRead->stop();
    timerSoundAlert->stop();
    btnCancel->setEnabled(false);
    ui::WaitCursor wait;
    if (!Incubator || !modbusOf(Incubator))
        return;
    if (!write(regmap::CalibrationCommandRegister, kCancelCommand))
        return;
    if (CancelPauseMs > 0)
        QThread::msleep(static_cast<unsigned long>(CancelPauseMs));
    if (!write(regmap::CalibrationStatusRegister, 0))
        return;
    ResetWindow();
}

void TfrmTempCal::ResetWindow()
{
    btnCancel->setEnabled(false);
    btnStart->setEnabled(true);
    for (QPushButton* apply : { btnSetTempA, btnSetTempB }) {
        apply->setEnabled(true);
        apply->hide();
    }
    spnTempA->hide();
    spnTempB->hide();
    for (QProgressBar* progress : { progressA, progressB }) {
        progress->setValue(0);
        progress->hide();
    }
    for (QLabel* label : { lblStep1, lblStep2, lblStep3, lblStep4, lblEnterTempA, lblEnterTempB }) {
        label->clear();
        label->hide();
    }
    lblTemp->clear();
    lblCommandFailed->clear();
    lblCommandFailed->hide();
    for (QLabel* image : { imgStep1, imgStep2, imgStep3, imgStep4, imgSetTempA, imgSetTempB })
        image->hide();
    State = 0;
    Step = 0;
    WaitDone = false;
    WaitCounter = 0;
    if (Incubator) {
        setCalibrationStatus(Incubator, 0);
        Incubator.reset();
    }
    for (QTimer* t : { timerRead, timerBlink, timerFakeWaitA, timerFakeWaitB, timerSoundAlert })
        t->stop();
}

void TfrmTempCal::btnCancelClick()
{
    CancelCalibration();
    ui::dialogs().message(
        this, ui::MsgIcon::Information, Msg("defaultcaption"), Msg("rscalibrationcancelled"), ui::MsgOk);
    setResult(QDialog::Accepted);
    close();
}

// ---- the certificate ------------------------------------------------------------------------------

void TfrmTempCal::CalibrationReport()
{
    try {
        const auto modbus = modbusOf(Incubator);
        if (!modbus)
            return;
        TModbusReply reply;
        modbus->ReadHoldingRegisters(regmap::kUnit, 20, 7, reply);
        if (reply.Status != ModbusStatus::kOk)
            return;
        TfrmCalReport certificate(this);
        const int refA = reply.Register(1);
        TempA = reply.Register(2);
        const int refB = reply.Register(4);
        TempB = reply.Register(5);
        Log(2, QStringLiteral("TemperaturaA incubadora is %1").arg(TempA));
        Log(2, QStringLiteral("TemperaturaA ingresada manualmente is %1").arg(refA));
        Log(2, QStringLiteral("TemperaturaB Incubadora is %1").arg(TempB));
        Log(2, QStringLiteral("TemperaturaB ingresada manualmente is %1").arg(refB));
        {
            auto lock = ReaderLock();
            certificate.ReaderLote = Incubator->GetLote();
            certificate.ReaderSerie = Incubator->GetSerie();
            certificate.ReaderModel = Incubator->Model;
        }
        const CalibrationPoints points = ComputeCalibrationPoints(refA, TempA, refB, TempB, certificate.ReaderModel);
        certificate.SensorLow = points.SensorLow;
        certificate.SensorHigh = points.SensorHigh;
        certificate.RealLow = points.RealLow;
        certificate.RealHigh = points.RealHigh;
        State = 0;
        Step = 0;
        WaitDone = true;
        timerFakeWaitA->stop();
        timerFakeWaitB->stop();
        timerRead->stop();
        if (showCertificate)
            showCertificate(certificate);
        timerRead->start();
        setCalibrationStatus(Incubator, 0);
        for (int attempt = 0; attempt < 4; ++attempt) {
            TModbusReply cleared;
            modbus->WriteSingleRegister(regmap::kUnit, regmap::CalibrationStatusRegister, 0, cleared);
            if (cleared.Status == ModbusStatus::kOk) {
                Log(2, QStringLiteral("CalStatus reseted sucessfully"));
                break;
            }
        }
        Incubator.reset();
        close();
    } catch (const std::exception& error) {
        Log(2, QStringLiteral("Exception on calibrationReport ") + QString::fromUtf8(error.what()));
    }
}

// ---- entry points ------------------------------------------------------------------------------

TfrmTempCal* TempCalWindow(QWidget* parent, bool create)
{
    QPointer<TfrmTempCal>& window = theWindow();
    if (!window && create)
        window = new TfrmTempCal(parent);
    return window.data();
}

namespace {

void showFor(QWidget* parent, std::shared_ptr<TIncubator> incubator, bool resume)
{
    if (!incubator)
        return;
    TfrmTempCal* window = TempCalWindow(parent);
    QString caption;
    {
        auto lock = ReaderLock();
        caption = Msg("rstempcal") + QStringLiteral(" @ ") + incubator->Model + u' ' + incubator->GetLote() + u' '
            + incubator->GetSerie();
    }
    window->Incubator = std::move(incubator);
    if (resume)
        window->ResumeCalibration();
    window->setWindowTitle(caption);
    window->show();
}

} // namespace

void ShowTempCal(QWidget* parent, std::shared_ptr<TIncubator> incubator)
{
    showFor(parent, std::move(incubator), false);
}

void ResumeTempCal(QWidget* parent, std::shared_ptr<TIncubator> incubator)
{
    showFor(parent, std::move(incubator), true);
}

} // namespace quorvel::reports
