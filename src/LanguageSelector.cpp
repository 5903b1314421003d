#include "LanguageSelector.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTranslator>

namespace Zarvek {

const QString LanguageSelector::kEnglishCatalogue = QStringLiteral(":/lang/translation/en_US.qm");

bool LanguageSelector::apply(const QString &localeName, QTranslator *&translator, const QString &catalogue)
{
    if (localeName == QLatin1String("zh_CN"))
        return false;

    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
        translator = nullptr;
    }
    translator = new QTranslator;
    if (translator->load(catalogue, QString(), QString(), QString())) {
        QCoreApplication::installTranslator(translator);
        qDebug().noquote() << "Language:" << localeName;
    } else {
        // Names the locale's own file, as support staff know the message.
        qDebug().noquote() << QStringLiteral("Failed to load: ") + localeName + QStringLiteral(".qm");
    }
    return true;
}

} // namespace Zarvek
