/*
 * Creates the shared executor on first use and keeps it.
 */
#include "Core/FileActor.h"

SerialExecutor &FileActor::shared()
{
    static SerialExecutor executor(QStringLiteral("file actor"));
    return executor;
}
