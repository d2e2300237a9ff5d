// Interactive screen captures through the desktop's region tools, found on PATH: under
// Wayland (WAYLAND_DISPLAY set) `slurp` lets the user pick the region and `grim -g <region>
// <file>` takes it; under X11 (DISPLAY set) `maim --select <file>` does both. The tools get
// argument vectors; no shell sees a path. Main thread only.
//
//   const QString target = ScreenCapture::newTargetPath();
//   if (co_await ScreenCapture::captureRegion(target, token)) attach(target);
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

class CancelToken;

namespace ScreenCapture {

// A new "screenshot_<UUID>.png" in `Paths::capturesFolder()` (0700), not yet created.
[[nodiscard]] QString newTargetPath();

// Waits while the user selects a region and writes it to `target` as PNG with mode 0600.
// True when the tool exited with 0 and the file exists; false when the user cancelled or the
// tool failed. Throws ProcessError when no display server is known or a tool is missing or
// cannot be started, and CancelledError when `token` is cancelled.
[[nodiscard]] QCoro::Task<bool> captureRegion(QString target, CancelToken token);

} // namespace ScreenCapture
