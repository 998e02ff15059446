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

// The application's own environment holds this variable (as the application's would hold the
// person's settings); the stand-in looks for its value through /proc.
constexpr char secretVariable[] = "KELVORY_TEST_ENVIRONMENT_SECRET";
constexpr char environmentSecret[] = "sk-ant-api03-IN-THE-APPLICATIONS-ENVIRONMENT";

// Where the test tells the stand-in whose /proc entries to try: the application's process id, and
// the id of another program of the person's (passed on to it as the helper's own variables are).
constexpr char applicationVariable[] = "KELVORY_READER_TEST_APPLICATION";
constexpr char otherVariable[] = "KELVORY_READER_TEST_OTHER";

// How many processes and threads the stand-in asks for.
constexpr int asked = 300;

} // namespace TakenOverReader
