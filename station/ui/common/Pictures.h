#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace quorvel::ui {

// The program's embedded pictures by name: "splash" (600 x 400), "about" and "icono".
// They are drawn once, on first use (GUI thread only).
[[nodiscard]] QPixmap ResourcePicture(const QString& name);
[[nodiscard]] QIcon ResourceIcon(const QString& name);

} // namespace quorvel::ui
