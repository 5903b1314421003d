/*
 * Swaps the application's translator through a pointer that the caller holds: apply releases the
 * old one before installing the next.
 */
#include "LanguageSelector.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTranslator>

namespace Zarvek {

const QString LanguageSelector::kEnglishCatalogue = QStringLiteral(":/lang/translation/en_US.qm");

bool LanguageSelector::apply(const QString &localeName, QTranslator *&translator, const QString &catalogue)
{
    // Returns before release, so the current translator stays as it is.
    if (localeName == QLatin1String("zh_CN"))
        return false;

    release(translator);
    translator = new QTranslator;
    if (translator->load(catalogue)) {
        QCoreApplication::installTranslator(translator);
        qDebug().noquote() << "Language:" << localeName;
    } else {
        // Names the locale's own file, as support staff know the message.
        qDebug().noquote() << QStringLiteral("Failed to load: ") + localeName + QStringLiteral(".qm");
    }
    // Also true after a failed load: the translator then exists uninstalled, and release still
    // deletes it.
    return true;
}

void LanguageSelector::release(QTranslator *&translator)
{
    if (!translator)
        return;
    QCoreApplication::removeTranslator(translator);
    delete translator;
    translator = nullptr;
}

} // namespace Zarvek
