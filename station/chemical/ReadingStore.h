#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

namespace quorvel {
class TDataModule1;
}

// Storing one chemical-indicator reading: its row in IND_QUIMICOS_RESULTS, the row's
// export record, and on disagreement the analyzer's files of the run.
namespace quorvel::chemical {

// The values of the reading window, as they are stored.
struct ReadingRow {
    QString gtin;
    QString entity;
    QString brand;
    QString addId;
    QString batch;
    QString serial;
    double expirationDate = 0; // TDateTime; 1999-11-11 when the label gave no dates
    double productionDate = 0;
    int resultInd = 0; // automatic result: 0 accepted, 1 rejected
    int visualResult = 0; // the operator's
    QString machineId;
    QString sterilizer; // machine brand
    QString sterilSerial;
    QString cycle;
    QString time;
    QString temperature;
    QString package;
    QString location;
    QString concentration;
    QString rHumidity;
    QString detergentType;
    QString book;
    QString sheet;
    QString progNumber;
    QString waterPress;
    QString waterHard;
    QString observations;
    QString pexandroSerial;
};

// The operator's result for Agree (the automatic one) and Disagree (the other one).
[[nodiscard]] int VisualResultFor(bool agree, int automaticResult);

class TReadingStore {
public:
    // `clock` gives the local time of a store; empty: the system clock.
    explicit TReadingStore(TDataModule1& dataModule, std::function<QDateTime()> clock = {});

    // Stores the row (with the picture of the run and the signed-in operator) and its
    // export record of the line's kind, in one transaction; true when both are stored.
    // A failure is logged, rolled back, and this attempt's export record is taken away.
    // On disagreement the run's analyzer files are then copied (ValidateResults).
    [[nodiscard]] bool ArchiveChemicalResult(const ReadingRow& row, bool cleaning);

    // Copies the run's analyzer files that exist into "different_results", named by the
    // stored row's number. A copy that fails is passed over.
    void ValidateResults(qint64 slot);

    // Why the last store failed, where the operator can be told more than that it failed
    // (a damaged database); empty otherwise.
    [[nodiscard]] const QString& lastFailure() const { return m_lastFailure; }

    // The row number of the last reading stored; 0 before.
    [[nodiscard]] qint64 lastSlot() const { return m_lastSlot; }

private:
    TDataModule1& m_dataModule;
    std::function<QDateTime()> m_clock;
    qint64 m_lastSlot = 0;
    QString m_lastFailure;
};

} // namespace quorvel::chemical
