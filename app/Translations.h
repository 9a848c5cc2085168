#pragma once

// Qt's own texts (file dialogs, the edit boxes' context menus, the player's messages) in the
// language of the tool: Qt's translations of qtbase and qtmultimedia, as Debian's
// qt6-translations-l10n installs them in QLibraryInfo's translations directory.

#include <QLocale>
#include <QString>

namespace app {

// Installs Qt's translations for `locale` in the running application, or the Chinese (zh_CN)
// ones when Qt has none for `locale` (a translation that translates nothing, such as Qt's
// English one, counts as none). Replaces translations installed by an earlier call. Returns
// the name of the locale whose translations are installed ("zh_CN", "de"), or an empty text
// when none could be loaded. GUI thread, after the application object exists.
QString InstallQtTranslations(const QLocale& locale = QLocale::system());

} // namespace app
