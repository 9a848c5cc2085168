#pragma once

// Process-wide set-up of the skinned-window kit: the embedded pictures and the font
// substitutions the stored layouts rely on ("宋体" falls back to the installed CJK font).
// Idempotent; every kit window calls it, so callers normally need not.

namespace app::kit {

void Initialize();

} // namespace app::kit
