#include "data/records/ProRegister.h"

#include "data/base/DataFiles.h"
#include "data/base/Log.h"
#include "data/base/WorkstationFormat.h"

namespace quorvel {

QString TPROregister::GetFileName() const
{
    return ProStateFilePrefix + fLote + QString::asprintf("%.3d", fSerial) + QString::number(fSlot);
}

void TPROregister::Reset()
{
    fAvgTemp = -1;
    fElapsed = 0;
    fProMode = 1;
    fProteinLevel = 0;
    fResultSaved = true;
    fDate = 0.0;
    fAuxWord = 1;
    fStatus = 0;
    fPrevStatus = 0;
    fRemaining = 0;
    fProResult = 0;
    fFinishHandled = false;
    fUmbral = 0;
    fBatch.clear();
    fResultDate = 0.0;
    fResultStart = 0.0;
    fBrand = QStringLiteral("Zindaro");
    fResultCode = 0;
    fVisualResult = -1;
    fBook.clear();
    fSheet.clear();
    fCycle = -1;
    fWasher.clear();
    fWasherSerial.clear();
    fProgNumber.clear();
    fSurface.clear();
    fIdentification.clear();
    fGroupID.clear();
    fObservations.clear();
    fticketnumber = 0;
    fHeldOnReader = false;
}

void TPROregister::Dump() const
{
    const QString crlf = QStringLiteral("\r\n");
    Log(2,
        crlf + QStringLiteral("Resultdate: ") + WorkstationDateTimeText(fResultDate) + crlf
            + QStringLiteral("fProResult/Result: ") + QString::number(fProResult) + crlf
            + QStringLiteral("fticketnumber: ") + QString::number(fticketnumber) + crlf);
}

} // namespace quorvel
