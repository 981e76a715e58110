#pragma once

#include "Corpus.h"

#include <cstdint>

// Pages of the corpus with other square print beside the indicators, at the codes' sizes,
// anywhere in its room and at any turn: a QR code, a micro QR code, an Aztec code, a PDF417
// symbol and a checkerboard, which are no Data Matrix codes and must not be told; and four
// Data Matrix codes of the page's models whose data middle is damaged past reading, their
// finder and timing left (a blot, a white wipe, a blanked corner, a smear), which no
// reader reads and which must be told at their place.
namespace indicatorcorpus {

inline constexpr int kCodePagesPerSeed = 4;

// Code page `index` (0 .. kCodePagesPerSeed - 1) of `seed`: a page of makePage(seed, ...)
// with two bands of that print added below its indicators, wholly determined by both.
Page makeCodePage(std::uint64_t seed, int index);

} // namespace indicatorcorpus
