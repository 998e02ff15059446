#pragma once

#include "Extract/ReaderProtocol.h"

#include <QByteArray>

// The kernel's hold on the helper once it has started: from then on it, and every program it
// starts, can read the system's own files it needs (libraries, Qt's plug-ins, fonts, Tesseract's
// data, locale data, its own executable and catdoc's) and nothing else by name: not the person's
// files (items arrive as open descriptors), not /tmp, /run, /media or /mnt, no device but
// /dev/null and the random ones. It writes nowhere and opens no socket.
//
// Landlock, at the best ABI the running kernel offers (its TCP rules from ABI 4, abstract Unix
// sockets and signals scoped from ABI 6), and a system call filter that lists the calls the
// readers make and refuses every other: the same with and without Landlock, so that on a kernel
// without it the helper still cannot change anything, reach another process or the network.
namespace Confinement {

// Confines the calling process for good; call it while the process has one thread. Kernel when both held; CodeOnly when the kernel has no
// Landlock (or refused a part), and then the readers' own checks are all there is.
ReaderProtocol::Confinement confine();

// The highest Landlock ABI the running kernel offers; 0 when it has none.
int landlockAbi();

// The program interpreter (the dynamic loader) named in this executable: catdoc needs it to start.
QByteArray programInterpreter();

} // namespace Confinement

// Test seams, left undefined in the helper itself. A test build of the helper defines the first to
// play a kernel without Landlock, and the second to stand in for a helper taken over by a file:
// code that runs right after the confinement, before any request is read. A benchmark's build
// defines the third to load a system call filter of its own in place of the helper's.
extern "C" [[gnu::weak]] bool kelvoryReaderSkipsLandlock();
extern "C" [[gnu::weak]] void kelvoryReaderTakenOver();
extern "C" [[gnu::weak]] bool kelvoryReaderFiltersSystemCalls();
