#include "app/kit/Kit.h"

#include <QFont>
#include <QFontDatabase>
#include <mutex>

// The pictures are compiled into the static library; its resource initialiser must be
// referenced explicitly or the linker drops it. Q_INIT_RESOURCE cannot sit in a namespace.
static void InitializeAssets() {
    Q_INIT_RESOURCE(assets);
}

namespace app::kit {

void Initialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        InitializeAssets();
        // Layouts name the common Chinese fonts; map them to the CJK font installed here.
        const QString cjk = QStringLiteral("WenQuanYi Micro Hei");
        for (const char* name : {"宋体", "SimSun", "新宋体", "微软雅黑", "Microsoft YaHei"}) {
            QFont::insertSubstitution(QString::fromUtf8(name), cjk);
        }
    });
}

} // namespace app::kit
