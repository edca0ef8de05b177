// The main window's frame rule: the decision of its non-client size calculation, apart from the
// window procedure that asks it (win32/main_window_frame.h), so that every build runs it.
#pragma once

#include <cstdint>
#include <optional>

namespace tivenza {

struct ScreenRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// The frame rule of the non-client size calculation: true when the window procedure answers it
// itself (the proposed rectangle becomes the client area unchanged), false when it goes on to
// the default handling. `monitor` is the full rectangle of the nearest monitor, when known.
bool frame_rule_keeps_whole_monitor(bool calc_valid_rects,
                                    bool maximized,
                                    const std::optional<ScreenRect>& monitor,
                                    const ScreenRect& proposed);

}  // namespace tivenza
