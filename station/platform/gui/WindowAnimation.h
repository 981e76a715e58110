#pragma once

#include <QtGlobal>

#include <functional>

class QWidget;

namespace quorvel::platform {

// The animation flags the station's windows use (the values of the classic window
// animation call, which the callers pass on unchanged).
inline constexpr quint32 AW_HOR_POSITIVE = 0x00000001;
inline constexpr quint32 AW_HOR_NEGATIVE = 0x00000002;
inline constexpr quint32 AW_VER_POSITIVE = 0x00000004;
inline constexpr quint32 AW_VER_NEGATIVE = 0x00000008;
inline constexpr quint32 AW_CENTER = 0x00000010;
inline constexpr quint32 AW_HIDE = 0x00010000;
inline constexpr quint32 AW_ACTIVATE = 0x00020000;
inline constexpr quint32 AW_SLIDE = 0x00040000;
inline constexpr quint32 AW_BLEND = 0x00080000;

// Shows or hides a window with an animation. `done` runs once the animation has ended
// (at once when there is none); the caller does there what must follow the animation.
class WindowAnimator {
public:
    virtual ~WindowAnimator() = default;
    virtual void animate(QWidget* window, int durationMs, quint32 flags, std::function<void()> done) = 0;
};

// Blends top-level windows through their opacity and slides child widgets through their
// height. Where the platform draws no animation (the offscreen and minimal platforms)
// nothing is animated and nothing else changes: `done` runs at once.
class QtWindowAnimator final : public WindowAnimator {
public:
    // `everywhere` animates on every platform (for checks on the offscreen platform).
    explicit QtWindowAnimator(bool everywhere = false)
        : m_everywhere(everywhere)
    {
    }
    void animate(QWidget* window, int durationMs, quint32 flags, std::function<void()> done) override;
    [[nodiscard]] static bool platformAnimates();

private:
    bool m_everywhere;
};

// The animator the station uses; tests may install their own (nullptr restores Qt's).
WindowAnimator& windowAnimator();
void setWindowAnimator(WindowAnimator* animator);

// Runs the installed animator; never fails.
void AnimateWindowSafe(QWidget* window, int durationMs, quint32 flags, std::function<void()> done = {});

} // namespace quorvel::platform
