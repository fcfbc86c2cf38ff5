#pragma once

#include <QLocale>
#include <QString>

class QTranslator;

namespace kestrova {

// Loads Qt's own texts (message box buttons, file dialogs, context menus) into `translator`: those of
// `locale` when Qt has them, else those of Simplified Chinese, the language of the program's own windows.
// `directory` is Qt's translations folder. Returns the file loaded; empty when neither could be loaded (Qt's
// built-in English stays).
QString LoadQtTranslations(QTranslator& translator, const QLocale& locale, const QString& directory);

// The same, for the system's locale from Qt's own translations folder, and installed on the application;
// a missing translation is reported on stderr with the folder searched.
void InstallQtTranslations(QTranslator& translator);

}  // namespace kestrova
