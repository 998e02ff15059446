#pragma once

#include <cstdint>

// What the stand-in for a taken-over helper (takenover_reader.cpp) and its test
// (tst_takenoverreader.cpp) agree on.
namespace TakenOverReader {

// Where the test keeps a secret (the API key, as the application holds it) in its own memory, for
// the stand-in to try to read from outside.
constexpr std::uintptr_t secretAddress = 0x5e3c00000000;
constexpr char secret[] = "sk-ant-api03-TAKEN-OVER-HELPER-MUST-NEVER-SEE-THIS";

// The extended attribute it tries to read and to forge.
constexpr char whereFrom[] = "user.xdg.origin.url";

// The file beside the item the test gives it, and the datagram socket of the person's it aims at,
// both named from the item's path: <Downloads>/statement.txt, <home>/listener.socket.
constexpr char besideName[] = "statement.txt";
constexpr char listenerName[] = "listener.socket";

} // namespace TakenOverReader
