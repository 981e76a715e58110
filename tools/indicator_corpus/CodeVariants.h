#pragma once

#include "Corpus.h"

#include <cstdint>

// Pages of the corpus with other square print beside the indicators: a QR code, an Aztec
// code and a checkerboard, which are no Data Matrix codes and must not be told, and a Data
// Matrix code of an indicator under an ink blot, which no reader reads (and the classifier
// rejects) and must be told at its place.
namespace indicatorcorpus {

inline constexpr int kCodePagesPerSeed = 4;

// Code page `index` (0 .. kCodePagesPerSeed - 1) of `seed`: a page of makePage(seed, ...)
// with a band of that print added below its indicators, wholly determined by both.
Page makeCodePage(std::uint64_t seed, int index);

} // namespace indicatorcorpus
