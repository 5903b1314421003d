#include "PackageManifest.h"

#include <cmath>
#include <limits>

namespace Zarvek::ManifestRules {

qint64 readCount(const QJsonValue &value, bool *ok)
{
    *ok = true;
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // 2^63 is the first double that no longer fits; converting it is undefined.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(number) || number < 0 || number >= kLimit) {
        *ok = false;
        return 0;
    }
    return static_cast<qint64>(number);
}

QString lastSegment(const QString &path)
{
    const int cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? path : path.mid(cut + 1);
}

bool isFetchableUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

bool addCounts(qint64 a, qint64 b, qint64 *sum)
{
    if (a < 0 || b < 0 || a > std::numeric_limits<qint64>::max() - b)
        return false;
    *sum = a + b;
    return true;
}

} // namespace Zarvek::ManifestRules
