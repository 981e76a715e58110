#pragma once

#include "ui/reports/ReportEngine.h"

#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QLocale>

#include <functional>

class QDateEdit;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace quorvel::reports {

// The two calibration points as the certificate shows them, in degrees Celsius.
struct CalibrationPoints {
    double SensorLow = 0;
    double SensorHigh = 0;
    double RealLow = 0;
    double RealHigh = 0;
};
// From the registers (tenths): the lower point is the one with the lower reference; the
// protein auto-readers take the higher point from the first one when its reference lies
// strictly between 40.0 and 99.9.
[[nodiscard]] CalibrationPoints ComputeCalibrationPoints(
    int refA, int tempA, int refB, int tempB, const QString& model);

// What the certificate is filled from.
struct CalReportContext {
    CalibrationPoints points;
    QString readerModel;
    QString readerLote;
    QString readerSerie;
    QString fullName;
    QString brand;
    QString model;
    QString batch;
    QString serial;
    QString observations;
    QDate calibrationDate;
    double roomTemperature = 23.0;
    int humidity = 50;
    std::function<QString(const QString& option)> config; // the settings store
    QDateTime now;
    QLocale locale = QLocale::system();
};
// Variables compared by their exact name; a name that matches nothing gives an empty
// text. Every value is at most 255 characters.
[[nodiscard]] QString CalReportValue(const QString& name, const CalReportContext& context);

// The calibration certificate window.
class TfrmCalReport final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCalReport(QWidget* parent = nullptr);
    ~TfrmCalReport() override;

    double SensorLow = 0;
    double SensorHigh = 0;
    double RealLow = 0;
    double RealHigh = 0;
    QString ReaderModel;
    QString ReaderLote;
    QString ReaderSerie;
    int ReportRecord = 0;

    QLineEdit* txtFullname;
    QLineEdit* txtBrand;
    QLineEdit* txtModel;
    QLineEdit* txtBatch;
    QLineEdit* txtSerial;
    QLineEdit* txtObservations;
    QDateEdit* datCalibration;
    QDoubleSpinBox* spnTemp;
    QSpinBox* spnHumidity;
    QPushButton* btnCreate;
    QPushButton* btnClose;
    TReport report;

    [[nodiscard]] bool FieldsComplete() const;
    [[nodiscard]] CalReportContext context() const;
    [[nodiscard]] QString TemplateFile() const;
    void btnCreateClick();
    void btnCloseClick();
    // Prepares the loaded template; true when it could be prepared.
    bool PrepareCertificate();
    void PrintCertificate();
};

} // namespace quorvel::reports
