#pragma once

// The settings a player starts with. The defaults are the ones the player window stores.

namespace app::player {

struct Settings {
    // Playback starts as soon as an address is set.
    bool autoStart = true;
    // 0..100.
    int volume = 50;
    bool muted = false;
    double rate = 1.0;
    // The picture is scaled to fill the video area, its proportions kept (bars where the shapes
    // differ); otherwise it keeps its own size, scaled down only when larger than the area.
    bool stretchToFit = true;
    // The video area goes full screen when playback first starts (Esc leaves it).
    bool fullScreen = true;
    bool contextMenu = true;
};

} // namespace app::player
