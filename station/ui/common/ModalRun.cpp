#include "ui/common/ModalRun.h"

#include <QDialog>

namespace quorvel::ui {

namespace {
std::function<int(QDialog&)>& runner()
{
    static std::function<int(QDialog&)> instance;
    return instance;
}
} // namespace

int RunModal(QDialog& dialog)
{
    if (runner())
        return runner()(dialog);
    return dialog.exec();
}

void setModalRunner(std::function<int(QDialog&)> value)
{
    runner() = std::move(value);
}

} // namespace quorvel::ui
