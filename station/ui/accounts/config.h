#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace quorvel {
class TDataModule1;
}

namespace quorvel::ui {

inline constexpr int kOptionTextMaxLength = 64;
inline constexpr int kAddressMaxLength = 128;
inline constexpr int kAddressMaxLines = 3;

// The entries of the options window as the user left them.
struct SiteOptionsInput {
    QString company;
    QString department;
    QString sector;
    QString address; // the address box's whole text, lines separated by "\n"
    int levelIndex = -1; // position in the level list; -1 for none
    QString levelText;
    QString thresholdTenths; // the hidden threshold edit, "10" for 1.0
};

enum class SiteOptionsProblem { None, Incomplete, TooManyLines };

// Leading and trailing characters below 33 removed.
[[nodiscard]] QString TrimControls(const QString& text);
// The lines of a multi-line box: a final line break starts no further line.
[[nodiscard]] QStringList AddressLines(const QString& text);
[[nodiscard]] SiteOptionsProblem ValidateSiteOptions(const SiteOptionsInput& input);
// Stores the options in one transaction and takes the threshold and the level into the
// program-wide values. Database errors reach the caller; nothing is then stored.
void SaveSiteOptions(TDataModule1& dataModule, const SiteOptionsInput& input);
// The threshold in tenths as a decimal text: 1.5 gives "15".
[[nodiscard]] QString ThresholdTenthsText(double micrograms);

// The site options window. Apply validates, stores and accepts; Close accepts without
// storing; closing from the title bar rejects.
class TfrmConfig final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmConfig(TDataModule1& dataModule, QWidget* parent = nullptr);

    QTabWidget* PageControl1;
    QWidget* tabGeneral;
    QLabel* lblCompany;
    QLabel* lblDepartment;
    QLabel* lblSector;
    QLabel* lblAddress;
    QLabel* lblNivel;
    QLineEdit* txtCompany;
    QLineEdit* txtDepartment;
    QLineEdit* txtSector;
    QPlainTextEdit* memAddress;
    QComboBox* NivelCBox;
    QGroupBox* grpThreshold;
    QLabel* lblUmbralSelect;
    QDoubleSpinBox* fltThreshold;
    QLineEdit* txtNumUmbral;
    QLabel* lblExample;
    QLabel* lblProtLevel1;
    QLabel* lblProtLevel2;
    QLabel* lblGreaterEqual;
    QLabel* lblGreaterEqual2;
    QLabel* lblLess;
    QLabel* lblUnit;
    QLineEdit* txtProtPositive;
    QLineEdit* txtProtNegative;
    QLabel* lblResult1;
    QLabel* lblResult2;
    QLabel* lblPositive;
    QLabel* lblNegative;
    QPushButton* btnApply;
    QPushButton* btnClose;

    [[nodiscard]] SiteOptionsInput input() const;

public slots:
    void FormShow();
    void fltThresholdChange();
    void btnApplyClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void limitAddress();

    TDataModule1& m_dataModule;
};

} // namespace quorvel::ui
