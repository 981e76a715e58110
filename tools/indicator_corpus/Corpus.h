#pragma once

#include <nlohmann/json.hpp>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <cstdint>
#include <string>
#include <vector>

// Synthetic flatbed scans of chemical indicators, each with the truth of every indicator
// on it, for whole analyzer runs measured against what each indicator's design says.
//
// The indicators are printed strips carrying a GS1 Data Matrix code at their left end:
//
//   FRONT-1  a migrating-front integrator, 60 x 20 mm. Its window (38 x 12 mm) carries a
//            blue wedge, 2.5 mm high over the first 8 mm and rising to 8 mm at the right
//            end. A dark ink starts in the first 5 mm (the reservoir) and migrates to the
//            right along the wick during the cycle; the cycle passed when its front went
//            past the accept mark 28 mm into the window. Its batches lay the window out
//            three ways: the wedge hanging from the window's top with the wick below it
//            (the ink below the blue region's top), the wedge standing on the bottom with
//            the wick beside and above it (the ink across the blue's top), or the wedge
//            standing with the ink in a lane of the top 3.9 mm (above the blue's top).
//   WASH-1   a washer test strip, 50 x 18 mm: a magenta test soil printed over 25 x 12 mm
//            that a good wash removes. It failed when more than 3 mm^2 of soil is left.
//   STAIN-R  a round colour-change print on greyish paper (150 to 205): a disc 9 mm across,
//            pale (30 to 50 levels below its paper), orange before and bluish after the
//            process; its model reads the disc ("circle_ink").
//   STAIN-Y  colour-change process indicators, 40 x 16 mm: an ink patch of 18 x 9 mm that
//   STAIN-G  turns from its first colour (tan for Y, pink for G) to its changed colour (dark
//            brown for Y, dark green for G) all over when the process reached it. It passed
//            when the patch is wholly of the changed colour.
//   CARD-1   an 80 x 66 mm carrier card with its own code and two slots, one for a FRONT-1
//            strip and one for a STAIN-Y or STAIN-G strip; both must be there. The card
//            passed when both strips did.
//
// The models of the installation (settings_iqs, settings_mics) are written as a site
// would: each "ink_roi" is the printed zone with 1.5 mm all round for the placement of
// the print (1 mm) and its turn, and the pixel limits are those the design gives at the
// page's resolution. The washer's model picks its geometry by the batch date of its lot
// (two revisions; its "default" is another strip's).
//
// A page holds several indicators at any angle on the glass, each printed with its own
// blur (0.03 to 0.17 mm), its ink zone misplaced against its code by up to 1 mm on both
// axes (a third of them at a corner of that range) and turned by up to 0.4 degrees, inks
// and papers of their batch's shade, then scanned: scanner blur, uneven light, a colour
// cast and sensor noise. A third of the codes carry their lot before the expiry date,
// closed by a blank. Some pages hold a code rubbed past reading.
namespace indicatorcorpus {

using Json = nlohmann::ordered_json;

// What one indicator on a page must read as.
struct Truth {
    std::string lot; // its batch text (field 10), unique on its page: how its result is found
    std::string model;
    std::string kind; // one of kinds()
    std::string result; // "SAFE" or "UNSAFE" (a card's: of its strips together)
    bool readable = true; // false: its code cannot be read, so no indicator is built for it
    double degrees = 0; // its turn on the glass, counter-clockwise
    cv::Point2d codeCentre; // the middle of its code on the scan, pixels (not for a card's strips)
    std::vector<Truth> slots; // a card's strips, in its slot order
    // What its drawing varied toward the edge of what the readings admit: the front's
    // layout, a print blur over 0.11 mm, a print placed over 0.6 mm off, a lot closed by a
    // blank before the next field; for the figures by condition.
    std::vector<std::string> conditions;
    // Its code is of 3-pixel modules under a heavy print blur, past what the readers read
    // now and then: it is read (and reads as its design says), or told as found but not
    // read, never left out unsaid.
    bool softCode = false;
};

struct Page {
    std::string name; // "seed S page P"
    cv::Mat scan; // B, G, R
    double ppm = 0; // pixels per millimetre of the scan
    Json settingsIqs; // the single-indicator models at this resolution
    Json settingsMics; // the card models
    std::vector<Truth> indicators; // single indicators and cards, as laid out
    int status = 0; // the event code the run must end with
    int unreadCodes = 0; // codes on the page that cannot be read
};

inline constexpr int kPagesPerSeed = 14;

// Page `index` (0 .. kPagesPerSeed - 1) of the corpus of `seed`, wholly determined by both.
// Each seed's corpus holds every reading kind several times: 36 single indicators (every
// single kind three times), three cards with their strips, a card missing a strip (the
// run must end with MIMinimalNotPresent, 1000), three codes rubbed past reading, one of
// them alone on its page (IndicatorsNotFound, 3).
Page makePage(std::uint64_t seed, int index);

// How a page is drawn: at `ppm` pixels per millimetre (0: 10, 12 or 16 as the page draws
// it), and, with `soft`, every other single indicator (the first, the third ...) with its
// code of a module of `moduleMm` (a range, mm) and its print under a blur of `blurMm`
// (Gaussian sigma, a range, mm): a Truth::softCode. The default is the corpus's own.
struct CodeStyle {
    double ppm = 0;
    double moduleMm[2] = { 0.42, 0.5 };
    double blurMm[2] = { 0.03, 0.17 };
    bool soft = false;
};

// Page `index` of the corpus of `seed` drawn as `style` says; every other draw as
// makePage's. makeSmallCodePage: every other single indicator's code of 0.3 mm modules
// (3 px at 10 px/mm) under a print blur of 0.14 to 0.17 mm (1.4 to 1.7 px), on every kind
// of single indicator over the seed's pages 0 to 8, as other printers print them.
Page makePage(std::uint64_t seed, int index, const CodeStyle& style);
Page makeSmallCodePage(std::uint64_t seed, int index);
inline constexpr int kSmallCodePagesPerSeed = 9;

// The kinds of indicator, in the order of the figures: the fronts, the washers, the
// stains, the card.
const std::vector<std::string>& kinds();

// The models of the corpus at `ppm` pixels per millimetre.
Json singleModels(double ppm);
Json cardModels();

} // namespace indicatorcorpus
