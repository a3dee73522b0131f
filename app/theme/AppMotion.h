#pragma once

class QWidget;

// Animation durations. Every animated control asks AppMotion::of for its
// duration, so the system's reduced-motion setting turns all motion off at once.
struct AppMotion {
    static constexpr int standardMs = 200; // inline messages, busy switchers, page animations
    static constexpr int hoverMs = 120;    // hover highlight of list rows
    static constexpr int pressMs = 100;    // press feedback of plain buttons, sheets sliding in

    // `baseMs`, or 0 when the system asks for reduced motion.
    static int of(const QWidget* context, int baseMs = standardMs);
};
