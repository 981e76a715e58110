#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <QStringList>

class QFontMetrics;
class QPainter;
class QPixmap;

namespace quorvel::ui {

// ---- pages ------------------------------------------------------------------------------------
enum PageIndex : int {
    tabIncubationIndex = 0,
    tabResultsIndex = 1,
    tabProIndex = 2,
    tabProResultsIndex = 3,
    tabPexandroIndex = 4
};
enum AnalyzerPageIndex : int { TabSheetScanIndex = 0, TabSheetIQIndex = 1, TabSheetILIndex = 2 };

// What the page-dependent commands depend on.
struct PageState {
    int page = tabIncubationIndex;
    int analyzerPage = TabSheetScanIndex;
    bool incubationEnabled = true;
    bool proEnabled = true;
    bool readerSelected = false;
    QString readerModel;
    bool showMoreDown = false; // the results page's show-more button
};

struct PageActions {
    // Archiving needs a reader: without one the command would do nothing.
    bool archiveData = false;
    bool dataPanel = false; // the data-panel toggle
    bool printResults = false; // also printing to PDF
    bool computeSPR = false;
    bool scanBarcode = false;
    bool historicEeprom = false;
    // The results page returns to its compact filter layout and rewinds its rows.
    bool compactResults = false;
    bool rewindProResults = false;
    // The protein page selects the readout type of its current row.
    bool selectReadoutType = false;
};

[[nodiscard]] PageActions PageActionsFor(const PageState& state);
// The reader models whose stored history can be read.
[[nodiscard]] const QStringList& HistoryReaderModels();

// ---- the title band ----------------------------------------------------------------------------
// The right-aligned text of the band.
[[nodiscard]] QString TitleBandUserText(bool serviceRunning, bool discoveryAnswered, const QString& user);
// "Quorvel® v4.6", drawn in bold.
[[nodiscard]] QString TitleBandProductText();
// Where the band's texts go: the product text at `productX` and the user text ending 16
// pixels before the window's edge. Where the user text would run into the product text, a
// notice before its "||" goes on a line of its own above the rest. Where a line still
// would be cut (a narrow window: a small screen at the desktop's 125 %), the user's line
// has the whole room after the controls: the product text goes on the line above it, or,
// where a notice takes that line, is left out. A line that still does not fit is cut short
// in its middle. All start after the tool bar's controls, which end at `controlsRight`
// (0: none).
struct TitleBandPlaces {
    int productX = 0;
    bool productAbove = false; // the product text on the upper line, the user text under it
    bool productShown = true;
    int userX = 0;
    QString userText;
    int noticeX = 0;
    QString noticeText; // empty: the user text is one line
};
inline constexpr int kTitleBandGap = 12;
[[nodiscard]] TitleBandPlaces PlaceTitleBandTexts(
    const QFontMetrics& plain, const QFontMetrics& bold, int windowWidth, const QString& userText, int controlsRight);
// Paints the band over `band` (the tool bar's client rectangle); `windowWidth` places the
// texts, whose tops are at y = 12 (two lines of the user text share the band's height).
void PaintTitleBand(
    QPainter& painter, const QRect& band, int windowWidth, const QString& userText, int controlsRight = 0);
// The band's gradient colour at a row, before the white veil (for checks and tests).
[[nodiscard]] QColor TitleBandGradient(int row, int height);

// ---- the selected-reader panel ------------------------------------------------------------------
struct ReaderPanelText {
    QString text;
    QColor color;
};
[[nodiscard]] ReaderPanelText SelectedReaderPanelText(const QString& model, const QString& lote, const QString& serie);
// The panel's text as it fits `width` pixels: where the whole text does not, the model is
// cut short first ("QX36… 0045 123"), then the caption; lote and serial stay whole as long
// as they fit at all.
[[nodiscard]] QString ElidedSelectedReaderText(
    const QFontMetrics& metrics, const QString& model, const QString& lote, const QString& serie, int width);
// Draws the picture and the text, cut short with "…" where the panel is too narrow.
void PaintSelectedReaderPanel(
    QPainter& painter, const QRect& panel, const QPixmap& statusImage, const ReaderPanelText& text);
// The pixels of the panel before its text: the margins and the picture.
[[nodiscard]] int SelectedReaderPanelLead(const QPixmap& statusImage);

// ---- the data panel ------------------------------------------------------------------------------
inline constexpr int kDataPanelHeight = 360;
// Where the window is too short for the grid's rows and the whole panel, the panel keeps
// at least this much (and scrolls).
inline constexpr int kDataPanelLeastHeight = 120;
inline constexpr int kDataPanelStep = 5;
inline constexpr int kDataPanelShowSteps = 72;
inline constexpr int kDataPanelHideSteps = 73;
// Pending messages are processed after this many steps.
inline constexpr int kDataPanelStepsPerFrame = 5;

// The heights the panel passes through, one per step; growing never passes the panel's
// full height, shrinking never goes below 0.
[[nodiscard]] QList<int> DataPanelShowHeights(int from);
[[nodiscard]] QList<int> DataPanelHideHeights(int from);

// ---- full-screen mode ------------------------------------------------------------------------------
// Remembers the window as it was before full-screen mode.
class TFullscreenState {
public:
    [[nodiscard]] bool active() const { return m_active; }
    // Entering: the bounds to take (the monitor's); leaving: whether to maximise, else the
    // bounds to restore.
    QRect enter(bool maximized, const QRect& normalBounds, const QRect& monitor);
    struct Restore {
        bool maximized = false;
        QRect bounds;
    };
    Restore leave();

private:
    bool m_active = false;
    bool m_savedMaximized = false;
    QRect m_savedBounds;
    QRect m_fullBounds;
};

} // namespace quorvel::ui
