#pragma once

#include "Runtime/SerialExecutor.h"

// The one serial executor for file work: scanning, extraction, moving and folder activation run
// on it one at a time. Long waits (text recognition, rendering, media probing) go to the worker
// pool instead, so that other file work can run meanwhile.
class FileActor
{
public:
    static SerialExecutor &shared();
};
