#pragma once

#include "Extract/ReaderProtocol.h"

// The kernel's hold on the helper once it has started: from then on it, and every program it
// starts, can read the system's own files it needs (libraries, Qt's plug-ins, fonts, Tesseract's
// data, locale data, its own executable and catdoc's) and nothing else by name: not the person's
// files (items arrive as open descriptors), not /tmp, /run, /media or /mnt, no device but
// /dev/null and the random ones. It writes nowhere and opens no socket.
//
// Landlock, at the best ABI the running kernel offers (its TCP rules from ABI 4, abstract Unix
// sockets and signals scoped from ABI 6), and a system call filter for what Landlock does not
// cover: socket() of any family (a Unix socket by path would reach the session bus), io_uring
// (which could open sockets past the filter) and the kernel's key rings.
namespace Confinement {

// Confines the calling process for good; call it while the process has one thread. Kernel when both held; CodeOnly when the kernel has no
// Landlock (or refused a part), and then the readers' own checks are all there is.
ReaderProtocol::Confinement confine();

// The highest Landlock ABI the running kernel offers; 0 when it has none.
int landlockAbi();

} // namespace Confinement
