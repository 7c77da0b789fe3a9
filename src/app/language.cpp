#include "app/language.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

#include <optional>

namespace app {

namespace {

// Marks the translators installed here, so that a second choice replaces them.
constexpr char kTranslatorName[] = "ht4730-language";

std::optional<Language> languageNamed(const QString &name)
{
    if (name == QLatin1String("en"))
        return Language::English;
    if (name == QLatin1String("zh"))
        return Language::Chinese;
    return std::nullopt;
}

LanguageChoice refused(const QString &why)
{
    return {Language::Chinese, why};
}

bool install(const QString &file, const QStringList &folders)
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    translator->setObjectName(QLatin1String(kTranslatorName));
    for (const QString &folder : folders) {
        if (translator->load(file, folder) && QCoreApplication::installTranslator(translator))
            return true;
    }
    delete translator;
    return false;
}

} // namespace

LanguageChoice chooseLanguage(const QStringList &arguments, const QString &environmentValue)
{
    const QString usage = QStringLiteral("--lang takes en (English) or zh (Chinese)");
    std::optional<QString> asked;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--lang")) {
            if (i + 1 == arguments.size())
                return refused(usage);
            asked = arguments.at(++i);
        } else if (argument.startsWith(QLatin1String("--lang="))) {
            asked = argument.mid(7);
        }
    }
    if (asked) {
        if (const auto language = languageNamed(*asked))
            return {*language, {}};
        return refused(usage + QStringLiteral(", not '%1'").arg(*asked));
    }
    if (environmentValue.isEmpty())
        return {};
    if (const auto language = languageNamed(environmentValue))
        return {*language, {}};
    return refused(QStringLiteral("HT4730_LANG takes en (English) or zh (Chinese), not '%1'").arg(environmentValue));
}

QStringList translationFolders()
{
    const QDir programFolder(QCoreApplication::applicationDirPath());
    return {programFolder.filePath(QStringLiteral("../share/ht4730-tool/translations")),
            programFolder.filePath(QStringLiteral("translations"))};
}

QString useLanguage(Language language)
{
    QCoreApplication *application = QCoreApplication::instance();
    const auto previous =
        application->findChildren<QTranslator *>(QLatin1String(kTranslatorName), Qt::FindDirectChildrenOnly);
    for (QTranslator *translator : previous) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }

    // Qt's own texts (a message box's button, a text box's menu) in the same language.
    const QStringList qtFolders = {
        QLibraryInfo::path(QLibraryInfo::TranslationsPath),
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"))};
    QStringList missing;
    if (language == Language::English) {
        // Qt's source texts are English already; its English file only settles plural forms.
        install(QStringLiteral("qtbase_en"), qtFolders);
        if (!install(QStringLiteral("ht4730-tool_en"), translationFolders()))
            missing << QStringLiteral("ht4730-tool_en.qm (looked in %1)").arg(translationFolders().join(", "));
    } else {
        // A system without Qt's Chinese file shows its few texts in English, as it always did.
        install(QStringLiteral("qtbase_zh_CN"), qtFolders);
    }
    return missing.join("; ");
}

} // namespace app
