/*
 * Holds the frame rule, true only when all four conditions hold. The proposed rectangle must equal
 * the monitor's on every edge.
 */
#include "lib/main_window_frame.h"

namespace tivenza {

bool frame_rule_keeps_whole_monitor(bool calc_valid_rects,
                                    bool maximized,
                                    const std::optional<ScreenRect>& monitor,
                                    const ScreenRect& proposed) {
  return calc_valid_rects && maximized && monitor && *monitor == proposed;
}

}  // namespace tivenza
