#pragma once

#include "chemical/AnalyzerOutput.h"
#include "chemical/ProductLine.h"
#include "chemical/ReadingStore.h"

#include <QDialog>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QDateEdit;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;

namespace quorvel::chemical {

// The machine a reading's process ran on, as a pick list returns it.
struct MachineChoice {
    QString serial;
    QString brand;
    QString group;
};
// Shows the washer (cleaning) or sterilizer register's pick list modally, with its New and
// Edit buttons; all empty when it was closed without a choice.
[[nodiscard]] MachineChoice PickMachine(QWidget* parent, bool cleaning);

// The window in which the operator confirms or rejects the analyzer's readout of one
// chemical indicator and completes the process data. Its creation reads the run's files;
// it is shown only when that loaded a reading.
class TfrmQuimico final : public QDialog {
    Q_OBJECT
public:
    struct Options {
        QString dataDir; // empty: DataDir
        QByteArray analyzerKey; // empty: the installation's
        // The analyzer's folder, whose files a run without a status file is checked for;
        // empty: no such check.
        QString analyzerDir;
        std::function<QDateTime()> clock; // time of a store; empty: the system clock
    };

    explicit TfrmQuimico(QWidget* parent = nullptr);
    TfrmQuimico(Options options, QWidget* parent);
    ~TfrmQuimico() override;

    // ---- reading state ----
    bool ReadingLoaded = false;
    QString AnalyzerSerial;
    [[nodiscard]] ProductLine line() const { return m_line; }
    [[nodiscard]] TReadingStore& store() { return m_store; }

    // ---- components ----
    QGroupBox* GroupBox1;
    QLabel* lblEntity;
    QLineEdit* txtEntity;
    QLabel* lblExpiration;
    QDateEdit* dateExpiration;
    QLabel* lblProduction;
    QDateEdit* dateProduction;
    QLabel* lblBrand;
    QLineEdit* txtBrand;
    QLabel* lblAddID;
    QLineEdit* txtAddID;
    QLabel* lblBatch;
    QLineEdit* txtBatch;
    QLabel* lblSerial;
    QLineEdit* txtSerial;
    QLineEdit* txtGtinQ;
    QLabel* lblResult;
    QLabel* lblShowResult;
    QComboBox* cboResult;
    QGroupBox* GroupBox3;
    QLabel* imgIndQuimico;
    QFrame* Shape1;
    QLabel* lblResultUnsafe;
    QGroupBox* GroupBox2;
    QLabel* lblCycle;
    QLineEdit* txtCycleI;
    QLabel* lblTemperature;
    QLineEdit* txtTemperature;
    QLabel* lblTime;
    QLineEdit* txtTime;
    QLabel* lblMachineID;
    QLineEdit* txtMachineID;
    QLabel* lblSterilizer;
    QComboBox* txtSterilizer;
    QLabel* lblSterilSerial;
    QComboBox* txtSterilSerial;
    QToolButton* btnSearch;
    QLabel* lblConcentration;
    QLineEdit* txtConcentration;
    QLabel* lblRelativeH;
    QLineEdit* txtRHumidity;
    QLabel* lblDetergentType;
    QComboBox* tCboDetergent;
    QLabel* lblWaterPressure;
    QLineEdit* txtWaterPressure;
    QLabel* lblWaterHardness;
    QLineEdit* txtWaterHardness;
    QLabel* lblPackage;
    QComboBox* txtPackage;
    QLabel* lblLocation;
    QComboBox* txtLocation;
    QLabel* lblProgNumber;
    QLineEdit* txtProgNumber;
    QLabel* lblArchive;
    QLabel* lblBook;
    QLineEdit* txtBook;
    QLabel* lblSheet;
    QLineEdit* txtSheet;
    QLabel* lblObservations;
    QLineEdit* txtObservations;
    QComboBox* cboVisualResult;
    QLabel* lblUnreadCodes;
    QLabel* lblRequired;
    QLabel* lblSaveResultAs;
    QPushButton* btnApply;
    QPushButton* btnApply1;
    QPushButton* btnClose;
    QTimer* timerDMcodeScan;

    // ---- operations ----
    void ClearIndicatorFields();
    void setDataXML();
    void LoadReading();
    void GetDataByGTIN();
    void RestrictionLevelLabels();
    // The values as they are stored.
    [[nodiscard]] ReadingRow rowOfFields() const;
    [[nodiscard]] bool ArchiveChemicalResult();
    // Tells the operator that the reading was not stored, and why where that is known.
    void showArchiveError();
    // Closes with `result` unless the operator keeps an unsaved reading open.
    void tryClose(int result);

public slots:
    void FormShow();
    void timerDMcodeScanTimer();
    void btnSearchClick();
    void btnApplyClick();
    void btnApply1Click();
    void txtLocationEnter();
    void txtPackageEnter();
    void txtTemperatureExit();
    void txtTimeExit();
    void LeerXmlClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void setCaptions();
    void applyOutcome(const ReadingOutcome& outcome);
    void applyLayout();
    void showUnreadCodes(const QString& text);
    // The window on the screen it opens on: the fields scroll where the screen is too low
    // for all of them, and the window moves inside the screen's work area.
    void fitToScreen();
    void decimalExit(QLineEdit* edit);
    void fillEarlierValues(QComboBox* box, const char* column);
    // Asks before an unsaved reading is dropped; true when the window may close.
    [[nodiscard]] bool FormClose();

    Options m_options;
    TReadingStore m_store;
    QGridLayout* m_process = nullptr; // the process group's rows
    QScrollArea* m_fields = nullptr; // the indicator's and the process's data
    bool m_followsScreen = false;
    ProductLine m_line = ProductLine::Sterilization;
    bool m_closing = false;
    // A reading is shown and not stored yet, also one without a product code.
    bool m_unstored = false;
    QMap<QLabel*, QString> m_captions; // captions before the required marks
};

} // namespace quorvel::chemical
