#include "app/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>
#include <vector>

namespace app {

namespace {

constexpr const char* kCatalogues[] = {"qtbase", "qtmultimedia"};

// The translators in force; they stay until a later call replaces them.
std::vector<std::unique_ptr<QTranslator>>& Installed() {
    static std::vector<std::unique_ptr<QTranslator>> translators;
    return translators;
}

// The catalogues for `locale`, when qtbase has a translation that translates something.
std::vector<std::unique_ptr<QTranslator>> Load(const QLocale& locale) {
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    std::vector<std::unique_ptr<QTranslator>> translators;
    for (const char* catalogue : kCatalogues) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(locale, QLatin1String(catalogue), QStringLiteral("_"), directory) &&
            !translator->isEmpty()) {
            translators.push_back(std::move(translator));
        } else if (translators.empty()) {
            return {}; // no qtbase: the locale has no translation
        }
    }
    return translators;
}

} // namespace

QString InstallQtTranslations(const QLocale& locale) {
    QLocale chosen = locale;
    std::vector<std::unique_ptr<QTranslator>> translators = Load(locale);
    if (translators.empty()) {
        chosen = QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
        translators = Load(chosen);
    }
    for (const auto& old : Installed()) {
        QCoreApplication::removeTranslator(old.get());
    }
    Installed() = std::move(translators);
    for (const auto& translator : Installed()) {
        QCoreApplication::installTranslator(translator.get());
    }
    return Installed().empty() ? QString() : Installed().front()->language();
}

} // namespace app
