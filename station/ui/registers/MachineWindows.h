#pragma once

#include "ui/registers/MachineRegister.h"

#include <QDialog>
#include <QString>

#include <vector>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace quorvel::ui {

// The pick list of a machine register: lists the machines, returns the chosen one and
// leads to the edit window. The opener sets the caption, may hide the edit buttons,
// shows it modally and then reads the Selected texts (all empty when the window was
// closed without Select).
class TFormSearchGroupBase : public QDialog {
    Q_OBJECT
public:
    TFormSearchGroupBase(MachineKind kind, QWidget* parent);

    QString SelectedSerial;
    QString SelectedBrand;
    QString SelectedGroup;

    QTableView* DBGrid1;
    QPushButton* btnSelect;
    QPushButton* btnEdit;
    QPushButton* btnNew;
    QPushButton* btnDelete1; // hidden; runs the edit handler

    [[nodiscard]] const std::vector<MachineRow>& listRows() const { return m_rows; }
    [[nodiscard]] MachineKind kind() const { return m_register.kind(); }

public slots:
    void FormCreate();
    void cargaTabla();
    void btnSelectClick();
    void btnNewClick();
    void btnEditClick();

private:
    [[nodiscard]] qint64 currentId() const;
    // Runs a handler; a database error goes to the application's error display.
    template <typename F> void guarded(F&& f);

    TMachineRegister m_register;
    MachineTexts m_texts;
    QStandardItemModel* m_model;
    std::vector<MachineRow> m_rows;
};

// The edit window of a machine: creates one or, with EditMode, changes the machine the
// pick list's chosen-row query holds. Refusals are messages that leave the window open
// with the typed values.
class TfrmABMBase : public QDialog {
    Q_OBJECT
public:
    TfrmABMBase(MachineKind kind, QWidget* parent);

    bool EditMode = false;
    qint64 RecordId = 0;
    QString OrigGroup;
    QString OrigBrand;
    QString OrigSerial;

    QGroupBox* GroupBox2;
    QLineEdit* edtGroup;
    QLineEdit* edtBrand;
    QLineEdit* edtSerial;
    QLabel* lblGroup;
    QLabel* lblBrand;
    QLabel* lblSerial;
    QPushButton* btnCreate;

    // 0 when the three edits are filled; else 1 after its message.
    int Validate();

public slots:
    void FormCreate();
    void FormActivate();
    void btnCreateClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void store();

    TMachineRegister m_register;
    MachineTexts m_texts;
};

} // namespace quorvel::ui
