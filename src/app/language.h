#pragma once

// The language of the window: Chinese, the board's own, unless the user asks for English. The system's locale
// plays no part, so that the window a technician is shown is the one the board's documents describe.

#include <QString>
#include <QStringList>

namespace app {

enum class Language { Chinese, English };

struct LanguageChoice {
    Language language = Language::Chinese;
    // Why the choice is refused; empty when it stands.
    QString error;
};

// "--lang en" or "--lang=en" among the arguments (program name first), else the HT4730_LANG value; "zh" for
// Chinese. Chinese when neither names a language.
LanguageChoice chooseLanguage(const QStringList &arguments, const QString &environmentValue);

// Installs the window's translation and Qt's own for the language, in place of any installed before. The
// window's texts are read when it is built, so this comes first. Returns what could not be found (empty when
// all was): without its translation the window shows its Chinese texts.
QString useLanguage(Language language);

// Where the window's translations lie: share/ht4730-tool/translations beside the program's folder (the
// package, and the build tree), else a translations folder next to the program (a copied Windows folder).
QStringList translationFolders();

} // namespace app
