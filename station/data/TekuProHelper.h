#pragma once

#include "data/MemDataset.h"

namespace quorvel {

// The protein-test working rows of the selected reader: one row per position, slots 1
// to 3, kept in memory only (the registers' state files survive a restart). Owned by
// the data module (`ProGrid`), which archives its current row.
class TekuProGrid {
public:
    TekuProGrid();

    // Creates `ProDataset` with its fields and its three rows.
    void InitVolatileProStorage();
    // Defines the 26 fields and creates the empty dataset.
    void CreateVolatileProStorage();
    // Appends the rows of slots 1, 2 and 3.
    void LoadEmptyProData();

    TMemDataset ProDataset;
};

} // namespace quorvel
