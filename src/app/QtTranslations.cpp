/*
 * Finds a catalogue of Qt's own translated texts, trying the wanted language first and Simplified
 * Chinese second, and hooks it into the application only when one was loaded.
 */
#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace kestrova {

QString LoadQtTranslations(QTranslator& translator, const QLocale& locale, const QString& directory) {
    // "qt" is the catalogue that names Qt's per-module files (qtbase and the others); the translator loads them.
    for (const QLocale& candidate : {locale, QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China)}) {
        if (translator.load(candidate, QStringLiteral("qt"), QStringLiteral("_"), directory))
            return translator.filePath();
    }
    return QString();
}

void InstallQtTranslations(QTranslator& translator) {
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (LoadQtTranslations(translator, QLocale::system(), directory).isEmpty()) {
        qWarning("Qt's translations for %s or zh_CN were not found in %s; Qt's dialogs stay in English",
                 qPrintable(QLocale::system().name()), qPrintable(directory));
        return;
    }
    // The application keeps only the pointer and takes no ownership, so `translator` has to live
    // as long as its texts are wanted.
    QCoreApplication::installTranslator(&translator);
}

}  // namespace kestrova
