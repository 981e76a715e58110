/*
 * Collects the data of a calibration certificate in a dialog and prints the certificate from a
 * template. A click on btnCreate checks the fields, loads the template for the reader's model and
 * copies widgets and members into a CalReportContext. CalReportValue then answers each placeholder
 * from that copy, from the message texts and from the stored configuration. The calibration points
 * and reader members are taken at the click, so they have to be set before it;
 * ComputeCalibrationPoints turns raw readings into such points.
 */
#include "ui/reports/calreport.h"

#include "data/base/Log.h"
#include "data/base/Messages.h"
#include "data/base/WorkstationFormat.h"
#include "data/datamodule.h"
#include "ui/common/Dialogs.h"

#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace quorvel::reports {

namespace {

constexpr int kMaxValueLength = 255;

// The match is exact, case included. It decides both how the high point is chosen and which
// template is loaded.
bool isProReader(const QString& model)
{
    return model == u"TEKUPRO" || model == u"VLAx3";
}

// One decimal with the workstation's separator.
QString oneDecimal(double value, const QLocale& locale)
{
    return locale.toString(value, 'f', 1);
}

QString withNumber(QString format, int value)
{
    return format.replace(QStringLiteral("%d"), QString::number(value));
}

QString shortDate(const QDate& date, const QLocale& locale)
{
    return locale.toString(date, WorkstationDateTimePatterns(locale).date);
}

} // namespace

CalibrationPoints ComputeCalibrationPoints(int refA, int tempA, int refB, int tempB, const QString& model)
{
    CalibrationPoints p;
    // Readings are tenths of a degree, and dividing by 10.0 keeps the decimal. The lower reference
    // becomes the low point: refA 370, tempA 372, refB 600 and tempB 598 give sensor 37.2 and
    // 59.8, real 37.0 and 60.0. With equal references B is the low one.
    if (refA < refB) {
        p = { tempA / 10.0, tempB / 10.0, refA / 10.0, refB / 10.0 };
    } else {
        p = { tempB / 10.0, tempA / 10.0, refB / 10.0, refA / 10.0 };
    }
    // For these models the high pair depends on the range of refA, not on the comparison: 401 to
    // 998 takes A, anything else takes B. With refA 370 and refB 600 it is B, so the high
    // reference is 60.0. The low pair stays as set above.
    if (isProReader(model)) {
        if (refA != 0 && refA > 400 && refA < 999) {
            p.SensorHigh = tempA / 10.0;
            p.RealHigh = refA / 10.0;
        } else {
            p.SensorHigh = tempB / 10.0;
            p.RealHigh = refB / 10.0;
        }
    }
    return p;
}

QString CalReportValue(const QString& name, const CalReportContext& c)
{
    const auto config
        = [&c](const char* option) { return c.config ? c.config(QString::fromLatin1(option)) : QString(); };
    // This helper and the next put a caption before the number, which has one decimal and the
    // locale's separator.
    const auto device = [&c](double value) {
        return Msg("rsdevicecaltemp") + QStringLiteral(": ") + oneDecimal(value, c.locale) + QStringLiteral(" \u00b0C");
    };
    const auto reference = [&c](double value) {
        return Msg("rsreferencecaltemp") + QStringLiteral(": ") + oneDecimal(value, c.locale)
            + QStringLiteral(" \u00b0C");
    };
    // Stays empty for a name the chain does not know. Prefixes do not tell caption from value:
    // TEMPERATURE gives the caption and LBL_TEMPERATURE the number, and HUMIDITY and OBSERVATIONS
    // work the same way. The 37 and 60 names print the low and high points whatever their
    // temperatures are. CALIBRATION_NUMBER is built from the context's time, two digits each for
    // year, month, day and hour.
    QString value;
    if (name == u"CALIBRATION_REPORT")
        value = Msg("rscalibrationreport");
    else if (name == u"CALIBRATION_NUMBER")
        value = Msg("rscalibrationcode") + QStringLiteral(": ") + c.now.toString(QStringLiteral("yyMMdd-hh"));
    else if (name == u"LBL_CALDATE")
        value = Msg("rscaldate");
    else if (name == u"CALIB_DATE")
        value = shortDate(c.now.date(), c.locale) + u' '
            + c.locale.toString(c.now.time(), c.locale.timeFormat(QLocale::ShortFormat));
    else if (name == u"LBL_COMPANY")
        value = Msg("rscompany");
    else if (name == u"COMPANY")
        value = config("company");
    else if (name == u"LBL_DEPARTMENT")
        value = Msg("rsdepartment");
    else if (name == u"DEPARTMENT")
        value = config("department");
    else if (name == u"LBL_SECTOR")
        value = Msg("rssector");
    else if (name == u"SECTOR")
        value = config("sector");
    else if (name == u"LBL_CALIBRATOR")
        value = Msg("rsfullname");
    else if (name == u"CALIBRATOR")
        value = c.fullName;
    else if (name == u"INCUBATOR_DATA")
        value = Msg("rsincubatordata");
    else if (name == u"LBL_MODEL")
        value = Msg("rsmodel");
    else if (name == u"INCUBATOR")
        value = c.readerModel;
    else if (name == u"LBL_SERIAL")
        value = Msg("rsserialshort");
    else if (name == u"INCUBATOR_SERIAL")
        value = c.readerSerie;
    else if (name == u"LBL_BATCH")
        value = Msg("rsbatch");
    else if (name == u"INCUBATOR_BATCH")
        value = c.readerLote;
    else if (name == u"DEVICE_INFO")
        value = Msg("rsstandarddevicedata");
    else if (name == u"LBL_BRAND")
        value = Msg("rsbrand");
    else if (name == u"BRAND")
        value = c.brand;
    else if (name == u"MODEL")
        value = c.model;
    else if (name == u"BATCH")
        value = c.batch;
    else if (name == u"SERIAL")
        value = c.serial;
    else if (name == u"CALDATE")
        value = shortDate(c.calibrationDate, c.locale);
    else if (name == u"METHOD")
        value = Msg("rscalibrationmethod");
    else if (name == u"LBL_METHOD")
        value = Msg("rscalibrationmethoddescrip");
    else if (name == u"ENVIRONMENT_DATA")
        value = Msg("rsenvironmentdata");
    else if (name == u"TEMPERATURE")
        value = Msg("rsroomtemp");
    else if (name == u"LBL_TEMPERATURE")
        value = oneDecimal(c.roomTemperature, c.locale) + QStringLiteral("\u00b0");
    else if (name == u"HUMIDITY")
        value = Msg("rshumidity");
    else if (name == u"LBL_HUMIDITY")
        value = QString::number(c.humidity) + u'%';
    else if (name == u"CALIBRATION_DATA")
        value = Msg("rscalibrationdata");
    else if (name == u"TEMP_37")
        value = withNumber(Msg("rsadjustmenttemp"), 37);
    else if (name == u"SENSOR_37")
        value = device(c.points.SensorLow);
    else if (name == u"REAL_37")
        value = reference(c.points.RealLow);
    else if (name == u"TEMP_60")
        value = withNumber(Msg("rsadjustmenttemp"), 60);
    else if (name == u"SENSOR_60")
        value = device(c.points.SensorHigh);
    else if (name == u"REAL_60")
        value = reference(c.points.RealHigh);
    else if (name == u"OBSERVATIONS")
        value = Msg("rsobservations");
    else if (name == u"LBL_OBSERVATIONS")
        value = c.observations;
    else if (name == u"LBL_NEXT_CALIBRATION")
        value = Msg("rsnextcalibration");
    else if (name == u"NEXT_CALIBRATION")
        value = Msg("rsnextcalibrationdate");
    else if (name == u"SIGNATURE")
        value = Msg("rssignature");
    // The cut comes last, so a caption counts toward the 255 characters too.
    return value.left(kMaxValueLength);
}

// ---- the window --------------------------------------------------------------------------------

TfrmCalReport::TfrmCalReport(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmCalReport"));
    const auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setMaxLength(kMaxValueLength);
        return e;
    };
    txtFullname = edit("txtFullname");
    txtBrand = edit("txtBrand");
    txtModel = edit("txtModel");
    txtBatch = edit("txtBatch");
    txtSerial = edit("txtSerial");
    txtObservations = edit("txtObservations");
    datCalibration = new QDateEdit(this);
    datCalibration->setCalendarPopup(true);
    spnTemp = new QDoubleSpinBox(this);
    spnTemp->setDecimals(1);
    spnTemp->setSingleStep(0.1);
    // The range is set before the value, since a spin box clamps a value to the range it has at
    // that moment.
    spnTemp->setRange(0.0, 40.0);
    spnTemp->setValue(23.0);
    spnHumidity = new QSpinBox(this);
    spnHumidity->setRange(0, 100);
    spnHumidity->setValue(50);
    btnCreate = new QPushButton(this);
    btnClose = new QPushButton(this);

    auto* layout = new QVBoxLayout(this);
    auto* device = new QGroupBox(Msg("rsdevicedata"), this);
    auto* deviceForm = new QFormLayout(device);
    // Adding a row moves the field from the dialog into the group box, which then owns it.
    deviceForm->addRow(Msg("rsbrand"), txtBrand);
    deviceForm->addRow(Msg("rsmodel"), txtModel);
    deviceForm->addRow(Msg("rsbatch"), txtBatch);
    deviceForm->addRow(Msg("rsserialshort"), txtSerial);
    layout->addWidget(device);
    auto* general = new QFormLayout();
    general->addRow(Msg("rscaldate"), datCalibration);
    general->addRow(Msg("rsfullname"), txtFullname);
    layout->addLayout(general);
    auto* environment = new QGroupBox(Msg("rsenvironmentdata"), this);
    auto* environmentForm = new QFormLayout(environment);
    environmentForm->addRow(Msg("rsroomtemp"), spnTemp);
    environmentForm->addRow(Msg("rshumidity"), spnHumidity);
    layout->addWidget(environment);
    auto* observations = new QFormLayout();
    observations->addRow(Msg("rsobservations"), txtObservations);
    layout->addLayout(observations);
    layout->addWidget(new QLabel(Msg("rscalreportinfo"), this));
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(btnCreate);
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);

    // FormCreate
    setWindowTitle(Msg("rscalibrationreport"));
    btnCreate->setText(Msg("rscalreportbutton"));
    btnClose->setText(Msg("rsclose"));
    datCalibration->setDate(QDate::currentDate());
    Log(2, QStringLiteral("Calreport opened"));

    connect(btnCreate, &QPushButton::clicked, this, &TfrmCalReport::btnCreateClick);
    connect(btnClose, &QPushButton::clicked, this, &TfrmCalReport::btnCloseClick);
}

TfrmCalReport::~TfrmCalReport() = default;

bool TfrmCalReport::FieldsComplete() const
{
    // Observations may stay empty and so are not listed; the date and the spin boxes always hold a
    // value. Nothing is trimmed, so blanks count as text.
    for (const QLineEdit* e : { txtBrand, txtModel, txtBatch, txtSerial, txtFullname })
        if (e->text().isEmpty())
            return false;
    return true;
}

// Reads widgets, so it has to run on the window's thread.
CalReportContext TfrmCalReport::context() const
{
    CalReportContext c;
    // The order is sensor low, sensor high, real low, real high, as in ComputeCalibrationPoints;
    // swapping two would still compile but print wrong figures.
    c.points = { SensorLow, SensorHigh, RealLow, RealHigh };
    c.readerModel = ReaderModel;
    c.readerLote = ReaderLote;
    c.readerSerie = ReaderSerie;
    c.fullName = txtFullname->text();
    c.brand = txtBrand->text();
    c.model = txtModel->text();
    c.batch = txtBatch->text();
    c.serial = txtSerial->text();
    c.observations = txtObservations->text();
    c.calibrationDate = datCalibration->date();
    c.roomTemperature = spnTemp->value();
    c.humidity = spnHumidity->value();
    // Captures nothing of the window and looks up DataModule1 only when a configured text is asked
    // for. With no data module that text prints empty.
    c.config = [](const QString& option) {
        if (!DataModule1)
            return QString();
        // Has to stay a named variable: it lives until the function returns, so the value is read
        // under the lock.
        auto lock = DataModule1->Lock();
        return DataModule1->GetConfigValue(option);
    };
    // Taken once, so the certificate's number and its date describe the same moment.
    c.now = QDateTime::currentDateTime();
    return c;
}

QString TfrmCalReport::TemplateFile() const
{
    return isProReader(ReaderModel) ? QStringLiteral("calibrationPRO.lrf") : QStringLiteral("calibration.lrf");
}

void TfrmCalReport::btnCreateClick()
{
    Log(2, QStringLiteral("CalReport.btnCreateClick"));
    if (!FieldsComplete()) {
        ui::ShowMessage(this, ui::MsgIcon::Warning, Msg("rsmissingfields"));
        return;
    }
    try {
        report.LoadFromFile(TemplatePath(TemplateFile()));
        PrintCertificate();
    } catch (...) {
        // A missing template or a failing preview leaves the window open for another try.
    }
}

void TfrmCalReport::btnCloseClick()
{
    // Gives Accepted whether or not a certificate was made, so the result says nothing about
    // printing.
    done(QDialog::Accepted);
}

bool TfrmCalReport::PrepareCertificate()
{
    // The report runs on a thread of its own: it keeps a copy of what the window holds.
    const CalReportContext c = context();
    ReportRecord = 0; // the one record
    ReportData data;
    // One record makes a detail in the template print once; no moveTo is set, as the values stay
    // the same.
    data.recordCount = 1;
    // The context is captured by value because the local one is gone when this method returns.
    // Every name gets an answer, at worst an empty string, so PlaceholderValue does not go on to
    // built-in variables such as DATE or PAGE_N_OF_M.
    data.getValue = [c](const QString& name) { return std::optional<QString>(CalReportValue(name, c)); };
    return report.PrepareReport(data);
}

void TfrmCalReport::PrintCertificate()
{
    if (PrepareCertificate()) {
        report.ShowPreparedReport(this, true);
        Log(2, QStringLiteral("Calreport printed"));
    }
}

} // namespace quorvel::reports
