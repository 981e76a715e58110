/*
 * Works out which commands a page offers, and lays out and paints the title band and the
 * selected-reader panel. Most of it is free functions that compute a value from their arguments,
 * so layout can be worked out apart from painting. For the band, the user text is built first,
 * then placed against the font metrics, then drawn over the gradient. The data-panel functions
 * return whole lists of heights for a caller to step through. The one class here keeps state
 * between calls: what enter() saves, leave() hands back.
 */
#include "ui/mainwindow/MainShell.h"

#include "data/base/Messages.h"
#include "data/base/Palette.h"
#include "ui/mainwindow/about.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace quorvel::ui {

// Starts from a PageActions with everything off and switches on what the state allows. The reader
// history depends on the selected reader alone, not on the page.
PageActions PageActionsFor(const PageState& state)
{
    PageActions a;
    // The analyzer's sub-page counts only while the analyzer page itself is showing, since
    // analyzerPage may hold a results index while another page is in front.
    const bool analyzerResults = state.page == tabPexandroIndex
        && (state.analyzerPage == TabSheetIQIndex || state.analyzerPage == TabSheetILIndex);
    a.dataPanel = state.page == tabIncubationIndex;
    // Builds on dataPanel, so that must be assigned first.
    a.archiveData = a.dataPanel && state.readerSelected;
    a.printResults = state.page == tabResultsIndex || state.page == tabProResultsIndex || analyzerResults;
    a.computeSPR = state.page == tabResultsIndex;
    a.scanBarcode = (state.page == tabIncubationIndex && state.incubationEnabled)
        || (state.page == tabProIndex && state.proEnabled);
    a.compactResults = state.page == tabResultsIndex && !state.showMoreDown;
    a.historicEeprom = state.readerSelected && HistoryReaderModels().contains(state.readerModel);
    a.rewindProResults = state.page == tabProResultsIndex;
    a.selectReadoutType = state.page == tabProIndex;
    return a;
}

// The list is built once, on the first call, and the reference stays valid afterwards.
// PageActionsFor matches whole names with case, so "KEx12" does not cover "KEx12-LCD" and each
// variant needs its own entry.
const QStringList& HistoryReaderModels()
{
    static const QStringList models { QStringLiteral("MEVIBIO"), QStringLiteral("DRAVEK"), QStringLiteral("FENRO"),
        QStringLiteral("TEKUPRO"), QStringLiteral("TEKUBIO"), QStringLiteral("QX3676WLLCD"), QStringLiteral("QX3676WL"),
        QStringLiteral("VLAx3"), QStringLiteral("KEx3"), QStringLiteral("KEx12-LCD"), QStringLiteral("KEx12") };
    return models;
}

// The notice is added only once discovery has answered; until then a stopped service shows just
// the user. The "||" is what PlaceTitleBandTexts splits at, so both must use the same separator.
QString TitleBandUserText(bool serviceRunning, bool discoveryAnswered, const QString& user)
{
    const QString userText = Msg("rsuser") + QStringLiteral(": ") + user;
    if (!serviceRunning && discoveryAnswered)
        return Msg("rsservicenotrunning") + QStringLiteral("||") + userText;
    return userText;
}

QString TitleBandProductText()
{
    return Msg("shorttitle") + QStringLiteral("\u00AE") + QStringLiteral(" v") + QString::fromLatin1(kReleaseText);
}

// Blends two separate ramps, one for each half of the band. With height 5 the split is 2: rows 0
// and 1 are the ends of the upper ramp, rows 2 to 4 run through the lower one with t = 0, 0.5 and
// 1.
QColor TitleBandGradient(int row, int height)
{
    // Adding 0.5 before the cast rounds to the nearest value, as the cast alone would cut the
    // fraction off.
    const auto mix = [](const QColor& from, const QColor& to, double t) {
        return QColor(static_cast<int>(from.red() + (to.red() - from.red()) * t + 0.5),
            static_cast<int>(from.green() + (to.green() - from.green()) * t + 0.5),
            static_cast<int>(from.blue() + (to.blue() - from.blue()) * t + 0.5));
    };
    const int split = height / 2;
    // A half of a single row has no span to divide by, so it takes its ramp's first colour.
    if (row < split)
        return mix(QColor(245, 250, 255), QColor(230, 240, 250), split > 1 ? double(row) / (split - 1) : 0.0);
    const int lower = height - split;
    return mix(QColor(220, 230, 244), QColor(221, 233, 247), lower > 1 ? double(row - split) / (lower - 1) : 0.0);
}

// Tries everything on one line first, then a notice above the user, then gives up the product
// text's room. With a window of 1000, controls ending at 700 and a bold title 80 wide, productX is
// max(640, 712) = 712. If the product text is 110 wide, the user text has 984 - 834 = 150 pixels,
// or 272 once the product text makes way.
TitleBandPlaces PlaceTitleBandTexts(
    const QFontMetrics& plain, const QFontMetrics& bold, int windowWidth, const QString& userText, int controlsRight)
{
    TitleBandPlaces places;
    const QString product = TitleBandProductText();
    // Measures the title without its version, so a longer release text does not move the product
    // text to the left.
    places.productX = windowWidth - bold.horizontalAdvance(Msg("shorttitle") + QStringLiteral("\u00AE")) - 280;
    // Where the tool bar's controls reach that far, the texts begin after them.
    if (controlsRight > 0)
        places.productX = std::max(places.productX, controlsRight + kTitleBandGap);
    const int right = windowWidth - 16;
    const int productRight = places.productX + bold.horizontalAdvance(product);
    int room = std::max(0, right - (productRight + kTitleBandGap));
    // Captures room by reference: when room is widened below, this and fitted() measure against
    // the new value.
    const auto fits = [&](const QString& text) { return plain.horizontalAdvance(text) <= room; };
    const auto fitted = [&](const QString& text) {
        return fits(text) || controlsRight <= 0 ? text : plain.elidedText(text, Qt::ElideMiddle, room);
    };
    const QString separator = QStringLiteral("||");
    const qsizetype split = userText.indexOf(separator);
    const QString notice = split >= 0 ? userText.left(split) : QString();
    const QString user = split >= 0 ? userText.mid(split + separator.size()) : userText;
    // Decided with the room beside the product text and kept, even if room grows afterwards.
    // Without controls nothing is split or cut, and a text on one line keeps its "||".
    const bool oneLine = fits(userText) || controlsRight <= 0;
    if (!oneLine && !(split >= 0 && fits(notice) && fits(user))) {
        // The product text gives the user's line its room.
        room = std::max(0, right - places.productX);
        places.productAbove = split < 0;
        places.productShown = split < 0;
    }
    if (!oneLine && split >= 0) {
        places.noticeText = fitted(notice);
        places.noticeX = right - plain.horizontalAdvance(places.noticeText);
        places.userText = fitted(user);
    } else {
        places.userText = fitted(userText);
    }
    // Measured after any cutting, so the text as drawn ends at the right margin.
    places.userX = right - plain.horizontalAdvance(places.userText);
    return places;
}

// Paints from back to front: gradient, white veil, the two edge rows, then the texts. The
// painter's font on entry sets all text sizes, and save and restore keep the pen and font changes
// from the caller.
void PaintTitleBand(QPainter& painter, const QRect& band, int windowWidth, const QString& userText, int controlsRight)
{
    painter.save();
    const int h = band.height();
    for (int y = 0; y < h; ++y)
        painter.fillRect(QRect(band.left(), band.top() + y, band.width(), 1), TitleBandGradient(y, h));
    // The veil leaves out the last two rows, which get solid colours next.
    painter.fillRect(QRect(band.left(), band.top(), band.width(), std::max(0, h - 2)), QColor(255, 255, 255, 100));
    if (h >= 2)
        painter.fillRect(QRect(band.left(), band.top() + h - 2, band.width(), 1), QColor(205, 218, 234));
    if (h >= 1)
        painter.fillRect(QRect(band.left(), band.top() + h - 1, band.width(), 1), QColor(160, 175, 195));

    painter.setPen(Qt::black);
    painter.setBackgroundMode(Qt::TransparentMode);
    const QFontMetrics plain(painter.font());
    QFont bold = painter.font();
    bold.setBold(true);
    const QFontMetrics strong(bold);
    const TitleBandPlaces places = PlaceTitleBandTexts(plain, strong, windowWidth, userText, controlsRight);
    int textTop = band.top() + 12;
    // Centres two plain lines in the band: a height of 44 with lines of 16 starts them at 6 and
    // 22. A band too low for both starts at its top.
    const int upper = band.top() + std::max(0, (h - 2 * plain.height()) / 2);
    if (places.productAbove) {
        textTop = upper;
        // drawText takes a baseline at this point, so the ascent is added to each line's top.
        painter.drawText(places.userX, upper + plain.height() + plain.ascent(), places.userText);
    } else if (places.noticeText.isEmpty()) {
        painter.drawText(places.userX, textTop + plain.ascent(), places.userText);
    } else {
        painter.drawText(places.noticeX, upper + plain.ascent(), places.noticeText);
        painter.drawText(places.userX, upper + plain.height() + plain.ascent(), places.userText);
    }

    if (places.productShown) {
        painter.setFont(bold);
        painter.drawText(places.productX, textTop + strong.ascent(), TitleBandProductText());
    }
    painter.restore();
}

// An empty model means no reader is selected; lote and serie are then ignored and a dash is shown
// in silver.
ReaderPanelText SelectedReaderPanelText(const QString& model, const QString& lote, const QString& serie)
{
    const auto qcolor = [](const Rgb& c) { return QColor(c.r, c.g, c.b); };
    if (model.isEmpty())
        return { Msg("rsselectedincubator") + QStringLiteral(":  -  "), qcolor(ColorSilver) };
    return { Msg("rsselectedincubator") + QStringLiteral(":  ") + model + QLatin1Char(' ') + lote + QLatin1Char(' ')
            + serie,
        qcolor(ColorGreen) };
}

// Tries ever shorter forms and returns the first that fits. Without a model, or when the whole
// text fits, the plain text goes through the ordinary cut at the right.
QString ElidedSelectedReaderText(
    const QFontMetrics& metrics, const QString& model, const QString& lote, const QString& serie, int width)
{
    const QString full = SelectedReaderPanelText(model, lote, serie).text;
    const auto fits = [&](const QString& text) { return metrics.horizontalAdvance(text) <= width; };
    if (model.isEmpty() || fits(full))
        return metrics.elidedText(full, Qt::ElideRight, std::max(0, width));
    // Lote and serial tell two readers of one model apart: they stay whole. The model
    // gives way first, down to its first letters; then the caption; then the rest of the
    // model.
    const QString caption = Msg("rsselectedincubator") + QLatin1Char(':');
    const QString gap = QStringLiteral("  ");
    const QString tail = QLatin1Char(' ') + lote + QLatin1Char(' ') + serie;
    const QString ellipsis(QChar(0x2026));
    constexpr qsizetype kModelLetters = 2;
    // The least the model may shrink to while the caption is whole: "QX3676WL" becomes "QX…", and
    // a name of one or two letters stays as it is.
    const QString shortest = model.size() > kModelLetters ? model.left(kModelLetters) + ellipsis : model;
    const auto elided
        = [&](const QString& text, int room) { return metrics.elidedText(text, Qt::ElideRight, std::max(0, room)); };
    const auto advance = [&](const QString& text) { return metrics.horizontalAdvance(text); };
    const QString cutModel = elided(model, width - advance(caption + gap + tail));
    // A cut shorter than that minimum, such as a bare ellipsis, is refused and the caption gives
    // way instead. The joined text is measured again because its width need not equal the sum of
    // its parts.
    if (cutModel.size() >= shortest.size() && fits(caption + gap + cutModel + tail))
        return caption + gap + cutModel + tail;
    const QString cutCaption = elided(caption, width - advance(gap + shortest + tail));
    // A caption of one character would be no more than the ellipsis, so it is dropped altogether.
    if (cutCaption.size() > 1 && fits(cutCaption + gap + shortest + tail))
        return cutCaption + gap + shortest + tail;
    const QString modelAlone = elided(model, width - advance(tail));
    if (!modelAlone.isEmpty() && fits(modelAlone + tail))
        return modelAlone + tail;
    // Last resort: lote and serie alone, cut at the right if even they are too wide.
    return elided(lote + QLatin1Char(' ') + serie, width);
}

// Cuts the text once more at the right, so a text already shortened to the panel's room passes
// unchanged.
void PaintSelectedReaderPanel(
    QPainter& painter, const QRect& panel, const QPixmap& statusImage, const ReaderPanelText& text)
{
    painter.save();
    painter.fillRect(panel, Qt::white);
    const int imageX = panel.left() + 1;
    painter.drawPixmap(imageX, panel.top() + (panel.height() - statusImage.height()) / 2, statusImage);
    painter.setPen(text.color);
    const int textX = imageX + statusImage.width() + 4;
    const QRect textRect(textX, panel.top(), std::max(0, panel.right() - textX), panel.height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
        painter.fontMetrics().elidedText(text.text, Qt::ElideRight, textRect.width()));
    painter.restore();
}

// Must agree with the offsets in PaintSelectedReaderPanel. For a panel 200 wide and a picture of
// 16 this gives 22, leaving 178, the width of the text rectangle there.
int SelectedReaderPanelLead(const QPixmap& statusImage)
{
    return 2 + statusImage.width() + 4;
}

// The list has a fixed length, so the last height repeats once the top is reached. From 0, 72
// steps of 5 end exactly at 360; from 358 the first step already stops at 360.
QList<int> DataPanelShowHeights(int from)
{
    QList<int> heights;
    int h = std::max(0, from);
    for (int i = 0; i < kDataPanelShowSteps; ++i) {
        // A start above the full height becomes its own ceiling, so the panel stays there instead
        // of jumping down.
        h = std::min(h + kDataPanelStep, std::max(kDataPanelHeight, from));
        heights.append(h);
    }
    return heights;
}

// From the full 360 the height reaches 0 at step 72, and the last step repeats it.
QList<int> DataPanelHideHeights(int from)
{
    QList<int> heights;
    int h = std::max(0, from);
    for (int i = 0; i < kDataPanelHideSteps; ++i) {
        h = std::max(0, h - kDataPanelStep);
        heights.append(h);
    }
    return heights;
}

// Each call overwrites the saved window, so a second enter() before leave() loses the state from
// before full-screen mode.
QRect TFullscreenState::enter(bool maximized, const QRect& normalBounds, const QRect& monitor)
{
    m_active = true;
    m_savedMaximized = maximized;
    m_savedBounds = normalBounds;
    m_fullBounds = monitor;
    return monitor;
}

// The saved values are not cleared. Before any enter() it returns not maximised and a null
// rectangle.
TFullscreenState::Restore TFullscreenState::leave()
{
    m_active = false;
    return { m_savedMaximized, m_savedBounds };
}

} // namespace quorvel::ui
