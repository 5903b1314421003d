#pragma once

#include <QString>

class QTranslator;

namespace Zarvek {

// The built-in texts are Chinese; every system locale but "zh_CN" gets the
// English catalogue from the resources. The language is chosen once per run.
class LanguageSelector
{
public:
    static const QString kEnglishCatalogue;

    // Replaces the application's translator held in translator (deleting an
    // earlier one) with the English catalogue unless localeName is "zh_CN".
    // Returns false when the locale keeps the built-in texts, true when the
    // caller must retranslate its forms (also when the catalogue did not load,
    // which leaves the texts Chinese).
    static bool apply(const QString &localeName, QTranslator *&translator,
                      const QString &catalogue = kEnglishCatalogue);
    // Uninstalls and deletes translator; a null one stays null.
    static void release(QTranslator *&translator);
};

} // namespace Zarvek
