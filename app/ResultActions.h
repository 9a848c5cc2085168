#pragma once

// The three actions on the resolved address in the result box (编辑框EX2) of the main
// window: Copy, Watch and Download. Each reads the result box at the moment it runs and first
// applies the address test; they run on the GUI thread.

#include <string>

namespace app {

class MainWindow;

// The address test: the text contains "http" anywhere, letter case as written.
bool IsAddress(const std::string& text);

// Copy: the whole result box onto the clipboard as plain text, then "复制成功！".
void CopyResultAddress(MainWindow* mainWindow);
// Watch: the player window, shown modally over the main window.
void WatchResultAddress(MainWindow* mainWindow);
// Download: the download dialog for the address in the result box.
void DownloadResultAddress(MainWindow* mainWindow);

} // namespace app
