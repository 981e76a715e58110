#pragma once

#include <QPixmap>
#include <QSize>
#include <QWidget>

class QLabel;

namespace quorvel {
class TDataModule1;
}

// The picture stored with one chemical-indicator reading, shown again from the results
// grids. The window closes as soon as it loses the focus.
namespace quorvel::chemical {

// The client size that shows a picture of `picture` pixels at half or full size (the
// window shows it smaller, in proportion, where its screen has no room for that).
[[nodiscard]] QSize ImageVerifClientSize(QSize picture, bool zoomed);

// The stored JPEG picture of the reading `slot`; a null pixmap when there is no such row,
// no picture or no readable one. Database errors reach the caller.
[[nodiscard]] QPixmap StoredReadingPicture(TDataModule1& dataModule, qint64 slot);

class TfmImageVerif final : public QWidget {
    Q_OBJECT
public:
    // `slot` names the reading shown: the current row of the results list when opened.
    explicit TfmImageVerif(qint64 slot, QWidget* parent = nullptr);

    QLabel* imgVerifQuimico;
    bool Zoomed = false;

    [[nodiscard]] const QPixmap& picture() const { return m_picture; }
    [[nodiscard]] bool imageReleased() const { return imgVerifQuimico == nullptr; }

public slots:
    void FormActivate();
    void FormDeactivate();
    void imgVerifQuimicoClick();

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void imgVerifQuimicoPictureChanged();
    void fit(bool zoomed);

    qint64 m_slot;
    QPixmap m_picture;
};

// Frees the image window that is open and shows a new one for `slot` (not modal).
// Returns the new window; it belongs to the caller's `keeper` slot.
TfmImageVerif* OpenImageVerifForm(qint64 slot, QWidget* parent);
// The image window open now, if any.
[[nodiscard]] TfmImageVerif* fmImageVerif();

} // namespace quorvel::chemical
