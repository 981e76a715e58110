#pragma once

#include "data/lists/Labels.h"

#include <QString>

namespace quorvel {

class TMemDataset;

// The label operations' view of an in-memory working dataset (the biological-indicator
// working buffer or the protein-test rows): rows found by their "slot" field, the row
// state read from "status".
class MemDatasetRows final : public WorkingRows {
public:
    explicit MemDatasetRows(TMemDataset& dataset);

    [[nodiscard]] int currentSlot() const override;
    [[nodiscard]] bool locateSlot(int slot) override;
    [[nodiscard]] int currentStatus() const override;
    [[nodiscard]] bool edit() override;
    void setText(QStringView field, const QString& value) override;
    void post() override;
    void disableControls() override;
    void enableControls() override;

private:
    TMemDataset& m_dataset;
    int m_editRow = -1;
};

} // namespace quorvel
