#pragma once

#include "data/lists/Ean128.h"

#include <QDialog>

#include <functional>
#include <utility>
#include <vector>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace quorvel::ui {

// The barcode window: the operator scans a label with a keyboard-wedge scanner, sees
// its parts, picks the working rows that receive it and applies it. A pause of 100 ms
// after the last keystroke ends a scan. Every apply writes into the working rows at
// once; the window stays open for the next label.
class TfrmScanBarcode final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmScanBarcode(QWidget* parent = nullptr);

    // Set by the opener before the window is shown: apply to protein-test rows.
    bool ProMode = false;
    TEAN128 ScannedLabel;
    qint64 FirstKeyTime = 0; // milliseconds of the clock below
    qint64 LastKeyTime = 0;
    // The clock of the keystrokes, in milliseconds; tests replace it.
    std::function<qint64()> clock;

    QLineEdit* txtBarcode;
    QLineEdit* txtGTIN;
    QLineEdit* txtBrand;
    QLineEdit* txtProductCode;
    QLineEdit* txtBatch;
    QDateEdit* dateExpiration;
    QLabel* imgGTIN;
    QLabel* imgBrand;
    QLabel* imgProductCode;
    QLabel* imgBatch;
    QLabel* imgExpiration;
    QLabel* imgScanStatus;
    QLabel* lblMsg;
    QLabel* lblError;
    QLabel* imgError;
    QLabel* lblApply;
    QComboBox* cboApply;
    QPushButton* btnApply;
    QPushButton* btnClose;
    QPushButton* btnNewScan;
    QTimer* timerBarcodeScan;
    QTimer* timerBlink;

    // Whether a scan is collecting keystrokes (the barcode edit's tag).
    [[nodiscard]] bool scanInProgress() const { return m_tag != 0; }
    // The text the expiry picker shows; empty for no date.
    [[nodiscard]] QString expiryText() const;
    // Which of the status pictures is shown: "ready", "success" or "error".
    [[nodiscard]] const QString& statusPicture() const { return m_statusPicture; }

public slots:
    void FormCreate();
    void FormShow();
    void FormActivate();
    // A keystroke arriving in the barcode edit, before it goes into the edit.
    void txtBarcodeKeyPress();
    void txtBarcodeEnter();
    void txtBarcodeExit();
    void timerBarcodeScanTimer();
    void timerBlinkTimer();
    void btnApplyClick();
    void btnNewScanClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void clearResults();
    void clearError();
    void showError();
    void setStatusPicture(const QString& name);
    void setExpiry(double dateTime);

    int m_tag = 0;
    std::vector<std::pair<QLabel*, const char*>> m_labels; // captions by message
    QString m_statusPicture;
    bool m_hasExpiry = false;
};

} // namespace quorvel::ui
