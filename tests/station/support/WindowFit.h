#pragma once

// The one check of a window's layout that every window test uses: each text the window
// shows is measured with the font it is drawn in (QFontMetrics) against the place the
// style gives it, and each widget against the window and its own parent.

#include <QFont>
#include <QRect>
#include <QSize>

#include <string>
#include <vector>

class QWidget;

namespace uitest {

// The screen of the oldest workstations a department still has, in device pixels.
inline constexpr QSize kSmallScreen { 1024, 768 };

// The work area of the screen `window` is on (the primary screen's for a window not shown
// yet), in the logical pixels the window is laid out in: 1024 x 768 on the small screen at
// the desktop's 100 %, 819 x 614 at 125 % (a device pixel ratio of 1.25).
[[nodiscard]] QRect WorkArea(const QWidget* window = nullptr);

// Every shown widget of `window` (popups and other windows apart) whose text does not fit
// its place: a label, a button, a check box, a group's title, a tab, a header or a cell of
// a grid, an item of a combo box, the text of a read-only or disabled field or the
// placeholder of an empty one. Also: a widget that lies partly outside its parent or its
// window (the contents of a scrolled area apart), a caption (a label with a buddy, or
// whose text ends in ":") beside or above no shown field (or, as a heading, above no
// caption), the caption of a hidden field, a glyph button (a text
// of no letter or digit, such as "...") and an icon button without its hint as tooltip,
// and a window that with its title bar is larger than `workArea` or, once shown, not
// wholly inside it, or maximised cannot be as small as it (by default the work area of
// its screen, WorkArea). One line for each, naming the widget by its path of object names;
// empty when the window holds.
[[nodiscard]] std::vector<std::string> WindowMisfits(const QWidget& window, QRect workArea = {});

// The same as one text for a test's message ("" when the window holds).
[[nodiscard]] std::string MisfitReport(const QWidget& window, QRect workArea = {});

// The application's font `factor` times its size while the object lives: a desktop at
// 1.25x draws the station's texts so much larger in the same pixels. Build the windows
// after making it: what they measure at their construction is measured in it.
class ScaledFont {
public:
    explicit ScaledFont(double factor);
    ~ScaledFont();
    ScaledFont(const ScaledFont&) = delete;
    ScaledFont& operator=(const ScaledFont&) = delete;

private:
    QFont m_saved;
};

// The font scales every window is measured at: the station's font and 1.25 times it where
// the desktop draws at 100 %; the station's font alone where the desktop scales everything
// (a device pixel ratio above 1), which draws the texts larger already.
[[nodiscard]] std::vector<double> WindowScales();

// The picture of `window` at `scale` as `name`.png (at 1.0) or `name`-at-`scale`.png, and
// `name`-at-dpr-`ratio`.png at a device pixel ratio above 1, in the folder
// QUORVEL_SCREENSHOT_DIR names (tools/screenshots/small_screen.sh sets it); nothing when
// it is not set.
void PictureIfAsked(const QWidget& window, const std::string& name, double scale);

} // namespace uitest
