// Linked into every test program: turns on the local store's check that each call on a shared
// connection, or on a statement of it, comes from the thread holding that connection's lease. A
// call from any other thread then ends the program with a message naming the call. Programs a test
// starts (the application in the desktop tests) inherit the setting.

#include <cstdlib>

namespace {

const bool checksStoreHolder = ::setenv("KELVORY_CHECK_STORE_HOLDER", "1", 1) == 0;

} // namespace
