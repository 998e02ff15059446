// The helper's system call filter as it was before it became a list of what is allowed: it refused
// sockets, io_uring and key rings, and allowed the rest. Linked into a second helper for
// bench_confinement alone, in place of the helper's own filter, to time the two side by side in
// one run; the rest of the confinement is the helper's own.
#include "reader/Confinement.h"

#include <cerrno>
#include <seccomp.h>

extern "C" bool kelvoryReaderFiltersSystemCalls()
{
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!filter)
        return false;
    bool ok = ::seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
    ok = ok && ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socket), 0) == 0;
    for (const int call : {SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register),
                           SCMP_SYS(keyctl), SCMP_SYS(add_key), SCMP_SYS(request_key)})
        ok = ok && ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0) == 0;
    ok = ok && ::seccomp_load(filter) == 0;
    ::seccomp_release(filter);
    return ok;
}
