// Rewrites one settings document for ever, alternating two payloads, so that a test can kill it
// at any moment of a write.
#include "Core/Defaults.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    Defaults writer(QString::fromLocal8Bit(argv[1]));
    const QString first(2000000, QLatin1Char('x'));
    const QString second(1500000, QLatin1Char('y'));
    writer.setString(QStringLiteral("payload"), first);
    std::puts("ready");
    std::fflush(stdout);
    for (int i = 0;; ++i)
        writer.setString(QStringLiteral("payload"), i % 2 ? first : second);
}
