#pragma once

#include "ui/mainwindow/MainShell.h"

#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QToolBar>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QComboBox;
class QMenu;
class QScrollArea;
class QTabWidget;
class QTimer;
class QToolButton;

namespace quorvel {
class TDiscoveryThread;
class TServiceWatch;
} // namespace quorvel

namespace quorvel::platform {
class KeepAwake;
class ProgramFile;
class TrayIcon;
} // namespace quorvel::platform

namespace quorvel::ui {

class TNotificationBar;
class TIncubationTab;
class TReaderSelection;
class TProTab;

// The reader selector: a drop-down list that says when it is about to open, so that its
// items can be refilled first.
class TDropDownCombo final : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;

signals:
    void droppedDown();
};

// The tool bar, whose client area is the painted title band.
class TTitleBand final : public QToolBar {
    Q_OBJECT
public:
    explicit TTitleBand(QWidget* parent);
    // Asked at every painting: what the window knows already, never a program or a socket.
    std::function<QString()> userText;
    // Where the last shown control of the bar ends (0: none).
    [[nodiscard]] int controlsRight() const;
    // The user text of the last painting.
    [[nodiscard]] const QString& paintedUserText() const { return m_painted; }
    // Paints again when the user text is no longer the one painted.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_painted;
};

// The widths of a row of status panels in `available` pixels. `nominal` are the widths
// as designed (0: the panel is hidden), `needed` what each panel's text takes (0: none).
// A panel gets its nominal width, more when its text needs it; where the row is too
// narrow for that, panels shrink to their texts (those without text to nothing). Where
// even that does not fit, the `yielding` panels share what the others leave, keeping at
// least kYieldingPanelFloor each, or else all texts share the row: the shorter ones
// stay whole, the longest get equal parts (and are shown cut short). The last panel
// takes what remains.
inline constexpr int kYieldingPanelFloor = 120;
[[nodiscard]] QList<int> FitStatusPanels(
    const QList<int>& nominal, const QList<int>& needed, int available, const QList<int>& yielding = {});

// A row of status panels, each as wide as its text needs while the row has room (see
// FitStatusPanels). Where one row cuts a text short, the panels take two rows, the first
// as many of them as fit; a text that does not fit even so ends in "…" and shows whole as
// the panel's tooltip. Panel 0 can be drawn by its owner.
class TStatusPanels final : public QWidget {
    Q_OBJECT
public:
    TStatusPanels(const QList<int>& widths, QWidget* parent);
    void setPanelText(int panel, const QString& text);
    [[nodiscard]] QString panelText(int panel) const;
    [[nodiscard]] int panelCount() const { return static_cast<int>(m_widths.size()); }
    // The width the panel is given by its owner (0: hidden).
    [[nodiscard]] int panelWidth(int panel) const { return m_widths.value(panel); }
    // Where the panel lies in the row as laid out now.
    [[nodiscard]] QRect panelRect(int panel) const;
    // What the panel shows of its text in its width, and its tooltip: the whole text when
    // it is cut short, else nothing.
    [[nodiscard]] QString displayedText(int panel) const;
    [[nodiscard]] QString panelToolTip(int panel) const;
    void setCentered(int panel, bool centered);
    void setPanelWidth(int panel, int width);
    // Repaints one panel.
    void invalidatePanel(int panel);
    std::function<void(QPainter&, int, const QRect&)> drawPanel; // for owner-drawn panels
    QList<int> ownerDrawn;
    // The text an owner-drawn panel shows and the pixels before it (its picture), to size
    // the panel and to give it its tooltip; the owner elides it with ElidedPanelText.
    std::function<QString(int panel)> ownerDrawnText;
    int ownerDrawnLead = 0;
    // How an owner-drawn panel's text is cut short to a width (none: at its end).
    std::function<QString(const QFontMetrics&, int panel, int width)> ownerDrawnElide;
    // The panels whose texts are cut short first when the row is too narrow.
    QList<int> yielding;

    // The text as it fits `width` pixels of a panel drawn with `metrics`.
    [[nodiscard]] static QString ElidedPanelText(const QFontMetrics& metrics, const QString& text, int width);
    // Room of a panel that its text does not get (margins and the separating line).
    static constexpr int kPanelPadding = 10;
    // The rows the panels take now (1 or 2).
    [[nodiscard]] int rowCount() const { return m_rows; }
    // Whether the window has room for a second row that makes it `extraHeight` pixels
    // higher (none: always); the row is laid out again by refit().
    std::function<bool(int extraHeight)> roomForSecondRow;
    void refit() { relayout(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    [[nodiscard]] QString fullText(int panel) const;
    [[nodiscard]] int textRoom(int panel) const; // pixels of the panel's width its text may use
    void relayout();

    [[nodiscard]] int rowHeight() const;

    QList<int> m_widths;
    QList<int> m_shown; // the widths as laid out
    QList<int> m_rowOf; // the row of each panel as laid out
    int m_rows = 1;
    QStringList m_texts;
    QList<bool> m_centered;
};

// A one-line notice that shows as much of its text as its width holds, cut short with
// "…", and never asks the window for more room; its tooltip is set by its owner.
class TNoticeLabel final : public QLabel {
    Q_OBJECT
public:
    explicit TNoticeLabel(QWidget* parent);
    void setNotice(const QString& text);
    [[nodiscard]] const QString& notice() const { return m_notice; }
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString m_notice;
};

// The bar that resizes the data panel when dragged.
class TSplitterBar final : public QWidget {
    Q_OBJECT
public:
    explicit TSplitterBar(QWidget* parent);
    std::function<void(int)> dragged; // the pointer moved by this many pixels downwards

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    int m_lastY = 0;
};

// The program's main window: pages, commands, title band, status bars, timers, notices.
// What the pages show comes from their own modules.
class TfrmMain final : public QMainWindow {
    Q_OBJECT
public:
    struct Services {
        // The folder of the program; the analyzer page appears when it holds "main/main".
        QString appDir;
        // Keep-awake requests; the window makes its own when none is given.
        platform::KeepAwake* keepAwake = nullptr;
        // The program file the station runs: when an upgrade replaces it, the window tells
        // its user to start the station again. None: not watched.
        std::shared_ptr<const platform::ProgramFile> programFile;
        // Ends the process once the window has closed; by default the application's exit.
        std::function<void(int)> exit;
        // The protein-test tab's contents, built with the window's layout, before the
        // menus (ProTab.h: AttachProPage).
        std::function<void(TfrmMain&)> proPage;
        // The incubation tab and the reader selection, built by FormCreate once the
        // window's own timers run (IncubationPage.h: AttachIncubationPage).
        std::function<void(TfrmMain&)> incubationPage;
        // Builders of the pages' contents, run in order at the end of FormCreate. One that
        // throws is logged and reported, and the window goes on without that part.
        std::vector<std::function<void(TfrmMain&)>> panels;
    };

    // What the pages' modules do at the window's own steps; each is set by the module
    // that fills its page, and an empty one does nothing.
    struct PageSteps {
        std::function<void()> showIncubation; // FormShow: the grid, the data panel, recent values
        std::function<void()> selectNoReader; // FormShow: no reader selected (default: cleared)
        std::function<void()> showPro; // FormShow: the protein-test grid
        std::function<void()> readTimer; // timerRead
        std::function<void()> proTimer; // the one-second countdown
        std::function<void()> invalidateTimer; // timerInvalidate, once the program has started
        std::function<void()> scanBarcode; // actScanBarcode: the barcode window
        std::function<void()> closing; // the program ends: what was typed for the shown reader is kept
        // Work that goes on by itself while the station runs (reports being printed): how
        // much runs now, and stopping it. Exit asks first while some runs, then stops it.
        std::function<int()> runningWork;
        std::function<void()> stopWork;
        // The height the incubation area needs to show every row of its grid, which the
        // data panel leaves it (none: the panel keeps its own height).
        std::function<int()> incubationRowsHeight;
    };
    PageSteps steps;

    explicit TfrmMain(Services services, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // ---- components ----
    TTitleBand* toolbar;
    QComboBox* IncubatorsCBox;
    TNotificationBar* pnlTopbar;
    QWidget* pnlContainer;
    QTabWidget* page;
    QWidget* tabIncubation;
    QWidget* tabResults;
    QWidget* tabPro;
    QWidget* tabProResults;
    QWidget* tabPexandro;
    QTabWidget* PageControl1;
    QWidget* TabSheetScan;
    QWidget* TabSheetIQ;
    QWidget* TabSheetIL;
    QWidget* incubationArea; // above the data panel
    TSplitterBar* splitter;
    QWidget* pnlData;
    QScrollArea* pnlDataScroll; // inside pnlData
    QWidget* pnlDataContents; // the panel's fields, laid out by the incubation tab
    TStatusPanels* botstatusBar;
    TStatusPanels* botStatusBar2;
    TNoticeLabel* lblArchiveNotice; // the finished tests that wait to be stored; hidden when none
    std::unique_ptr<platform::TrayIcon> TrayIcon;
    QPixmap statusImage0; // the first picture of the status image list

    QTimer* timerRead;
    QTimer* timerInvalidate;
    QTimer* PreventHib;
    QTimer* timerTopbar;
    QTimer* timerPROBlink;
    QTimer* timerBarcodeScan;
    QTimer* timerPro = nullptr; // created by FormCreate

    QMenu* mnuMain;
    QMenu* mnuView;
    QMenu* mnuHelp;
    QMenu* mnuWizTolvex;
    QMenu* popGrid;
    QMenu* mnuCloneData;
    QMenu* mnuArchiveRecord;
    QMenu* mnuClearRecord;
    QMenu* mnuPrint; // drop-downs of the print buttons: the whole list, the selected record
    QMenu* mnuPrintPDF;
    TProTab* ProTab = nullptr; // the contents of tabPro (set by Services::proPage)

    // Every action and menu entry by its name ("actExit", "MenuItem53", ...).
    [[nodiscard]] QAction* action(const QString& name) const;
    [[nodiscard]] QToolButton* toolButtonOf(const QString& actionName) const;
    [[nodiscard]] QStringList actionNames() const;

    // The incubation tab and the reader selection (set by Services::incubationPage).
    TIncubationTab* incubationTab = nullptr;
    TReaderSelection* readerSelection = nullptr;

    // ---- state ----
    std::unique_ptr<TDiscoveryThread> Daemon;
    void setDaemon(std::unique_ptr<TDiscoveryThread> daemon);
    [[nodiscard]] bool analyzerPresent() const { return m_analyzerPresent; }
    // The program's folder (Services::appDir).
    [[nodiscard]] const QString& appDir() const { return m_services.appDir; }
    [[nodiscard]] const TFullscreenState& fullscreenState() const { return m_fullscreen; }
    [[nodiscard]] bool dataPanelAnimating() const;
    // Runs what is left of a data-panel animation at once.
    void finishDataPanelAnimation();
    // Scrolls the data panel to a control of it (a control elsewhere: nothing).
    void ensureDataPanelShows(QWidget* control);
    // What the data panel may take without cutting the grid's rows (nothing: no limit).
    [[nodiscard]] std::optional<int> dataPanelRoom() const;

    // ---- operations other modules call ----
    void pageChange();
    void ShowTrayBalloon(const QString& text, int timeoutMs);
    void ToggleFullscreen();
    void ShowDataPanel(bool animated);
    void Screenshot();
    void ApplyUserRights();
    // Shows the data module's finished tests that wait to be stored (none: hidden).
    void ShowPendingArchives();

    // ---- hooks of the modules that fill the pages ----
    // Run at the end of every pageChange, after the page-dependent commands were set.
    std::vector<std::function<void()>> pageChangeListeners;
    // The print commands (false: to the printer, true: to PDF), wired to the report module.
    std::function<void(bool pdf)> onPrintResults;
    std::function<void(bool pdf)> onPrintCurrentRecord;

public slots:
    void FormCreate();
    void FormShow();
    void FormKeyDown(int key);
    void pageChanging();
    void actShowDataPanelExecute();
    void actHideDataPanelExecute();
    void actToggleDataPanelExecute();
    void actToggleFullscreenExecute();
    void actViewIncubationExecute();
    void actViewResultsExecute();
    void actScreenshotExecute();
    // Opens the barcode window (PageSteps::scanBarcode).
    void actScanBarcodeExecute();
    void MenuItem2Click();
    void MenuItem48Click();
    void MenuItem53Click();
    void timerReadTimer();
    void timerInvalidateTimer();
    void PreventHibTimer();
    void timerTopbarTimer();
    void btnCloseTopbarClick();
    void imgCloseTopbarClick();
    void timerProTimer();
    void uniqueOtherInstance();
    // Looks whether the program file was replaced (every kProgramCheckMs once shown).
    void checkProgramFile();
    // Leaves the program: what was typed for the shown reader is kept, the discovery thread
    // is freed. While finished results wait to be stored the operator is asked first, as
    // when the window is closed. EndProgram never asks (an invalid system date).
    void actExitExecute();
    void EndProgram();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* makeAction(const QString& name, bool onToolBar = false);
    void buildLayout();
    void buildMenus();
    void botstatusBarDrawPanel(QPainter& painter, int panel, const QRect& rect);
    // An answer of the service watch: counted, and shown in the title band.
    void serviceAnswered(bool running);
    void runDataPanelSteps(QList<int> heights, bool hideAtEnd);
    void setDataPanelHeight(int height);
    void applyDataPanelHeight();
    void reportBuildFailure(const QString& where, const QString& message);
    // The window's least size: the design's, as far as the screen it is on has room for it.
    void fitLeastSizeToScreen();
    void FormClose();
    // False when a report is being printed or results wait to be stored, and the operator
    // chose to stay; otherwise the reports being printed are stopped.
    [[nodiscard]] bool exitConfirmed();

    Services m_services;
    std::unique_ptr<platform::KeepAwake> m_ownKeepAwake;
    std::unique_ptr<TServiceWatch> m_serviceWatch;
    QTimer* m_programTimer;
    bool m_programReplacedTold = false;
    // The watch's last answer; the start-up has asked (and started the service) just before.
    bool m_serviceRunning = true;
    QHash<QString, QAction*> m_actions;
    QHash<QString, QToolButton*> m_toolButtons;
    bool m_analyzerPresent = false;
    bool m_shown = false;
    bool m_closed = false;
    bool m_followsScreen = false; // the least size follows the screen the window is on
    TFullscreenState m_fullscreen;
    QTimer* m_dataPanelTimer;
    QList<int> m_dataPanelHeights;
    int m_dataPanelWanted = kDataPanelHeight; // before the grid's rows are left their room
    bool m_dataPanelHideAtEnd = false;
};

// The least size of the window's design, where the screen has room for it.
inline constexpr QSize kMainWindowLeastSize { 900, 600 };

// How often the window looks at its program file, how long the notice of a replaced one
// stays, and how often it comes back while the old program goes on running.
inline constexpr int kProgramCheckMs = 10000;
inline constexpr int kProgramReplacedNoticeMs = 60000;
inline constexpr int kProgramReplacedRepeatMs = 30 * 60000;

// Fills the program's list of sterilization process types.
void FillProcessList();

} // namespace quorvel::ui
