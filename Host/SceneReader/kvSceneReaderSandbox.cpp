#include "kvSceneReaderSandbox.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#ifdef KV_HAVE_SECCOMP
#include <seccomp.h>
#endif

namespace {
bool setLimit(int resource, rlim_t soft, rlim_t hard, const char* what, QString* error)
{
    const rlimit value{soft, hard};
    if (::setrlimit(resource, &value) == 0)
        return true;
    *error = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

#ifdef KV_HAVE_SECCOMP
// Calls that only read, map memory or manage the process itself.
const char* const kAllowed[] = {
    "read",
    "pread64",
    "readv",
    "preadv",
    "lseek",
    "close",
    "fstat",
    "stat",
    "lstat",
    "newfstatat",
    "statx",
    "getdents64",
    "fcntl",
    "dup",
    "readlink",
    "readlinkat",
    "access",
    "faccessat",
    "faccessat2",
    "getcwd",
    "munmap",
    "mremap",
    "brk",
    "madvise",
    "futex",
    "set_robust_list",
    "rseq",
    "rt_sigaction",
    "rt_sigprocmask",
    "rt_sigreturn",
    "sigaltstack",
    "exit",
    "exit_group",
    "getpid",
    "gettid",
    "getuid",
    "geteuid",
    "getgid",
    "getegid",
    "getrandom",
    "uname",
    "sysinfo",
    "clock_gettime",
    "clock_getres",
    "gettimeofday",
    "nanosleep",
    "clock_nanosleep",
    "sched_yield",
    "sched_getaffinity",
    "getrlimit",
    "eventfd2",
    "poll",
    "ppoll",
};
// Calls that no scene needs and an exploit would: the process ends at once.
const char* const kFatal[] = {
    "execve", "execveat",          "socket",           "socketpair", "connect",  "bind",   "listen",
    "accept", "accept4",           "sendto",           "sendmsg",    "sendmmsg", "ptrace", "fork",
    "vfork",  "process_vm_writev", "process_vm_readv", "kill",       "mount",    "chroot", "setuid",
    "setgid", "init_module",       "finit_module",     "bpf",
};

bool add(scmp_filter_ctx filter, std::uint32_t action, const char* name, unsigned count = 0,
         const scmp_arg_cmp* args = nullptr)
{
    const int call = seccomp_syscall_resolve_name(name);
    // A call this architecture does not have needs no rule.
    if (call == __NR_SCMP_ERROR)
        return true;
    return seccomp_rule_add_array(filter, action, call, count, args) == 0;
}
#endif
} // namespace

bool kvSceneReaderSandbox::limit(const Limits& limits, QString* error)
{
    if (!setLimit(RLIMIT_CORE, 0, 0, "core files", error))
        return false;
    // Nothing to write: a file the reader might create stays empty.
    if (!setLimit(RLIMIT_FSIZE, 0, 0, "file size", error))
        return false;
    if (limits.cpuSeconds > 0
        && !setLimit(RLIMIT_CPU, limits.cpuSeconds, limits.cpuSeconds + 5, "processor time", error))
        return false;
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer reserves terabytes of address space for itself: the
        // limit would stop it before the scene. The sanitized build is for tests.
#else
    if (limits.addressSpace > 0 && !setLimit(RLIMIT_AS, limits.addressSpace, limits.addressSpace, "memory", error))
        return false;
#endif
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        *error = QStringLiteral("no new privileges: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

bool kvSceneReaderSandbox::hasSystemCallFilter()
{
#ifdef KV_HAVE_SECCOMP
    return true;
#else
    return false;
#endif
}

bool kvSceneReaderSandbox::confine(QString* error)
{
#ifdef KV_HAVE_SECCOMP
    // Anything not named fails with EPERM rather than ending the process, so
    // that a harmless call of a library (a terminal check, say) costs nothing.
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!filter) {
        *error = QStringLiteral("seccomp_init failed");
        return false;
    }
    bool ok = true;
    for (const char* name : kAllowed)
        ok = ok && add(filter, SCMP_ACT_ALLOW, name);
    for (const char* name : kFatal)
        ok = ok && add(filter, SCMP_ACT_KILL_PROCESS, name);
    // Writing only to the host's pipe and to standard error.
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        const scmp_arg_cmp toFd[] = {SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(fd))};
        ok = ok && add(filter, SCMP_ACT_ALLOW, "write", 1, toFd) && add(filter, SCMP_ACT_ALLOW, "writev", 1, toFd);
    }
    // Opening only for reading.
    const scmp_datum_t writing = O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND;
    const scmp_arg_cmp openAt[] = {SCMP_A2(SCMP_CMP_MASKED_EQ, writing, 0)};
    const scmp_arg_cmp open[] = {SCMP_A1(SCMP_CMP_MASKED_EQ, writing, 0)};
    ok = ok && add(filter, SCMP_ACT_ALLOW, "openat", 1, openAt) && add(filter, SCMP_ACT_ALLOW, "open", 1, open);
    // Memory, but none that can be run: all the code the reader needs is loaded.
    const scmp_arg_cmp notExec[] = {SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)};
    ok = ok && add(filter, SCMP_ACT_ALLOW, "mmap", 1, notExec) && add(filter, SCMP_ACT_ALLOW, "mprotect", 1, notExec);
    // Threads (Qt converts and scales large images on several), never a new
    // process: clone3 hides its flags from the filter, so the C library is
    // told it is missing and falls back to clone, whose flags it can see.
    const scmp_arg_cmp thread[] = {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)};
    ok = ok && add(filter, SCMP_ACT_ALLOW, "clone", 1, thread) && add(filter, SCMP_ACT_ERRNO(ENOSYS), "clone3");
    // A failed assertion raises its signal on this process only.
    const scmp_arg_cmp self[] = {SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(::getpid()))};
    ok = ok && add(filter, SCMP_ACT_ALLOW, "tgkill", 1, self);
    // Reading a limit, never raising one.
    const scmp_arg_cmp readLimit[] = {SCMP_A2(SCMP_CMP_EQ, 0)};
    ok = ok && add(filter, SCMP_ACT_ALLOW, "prlimit64", 1, readLimit);
    if (ok)
        ok = seccomp_load(filter) == 0;
    seccomp_release(filter);
    if (!ok)
        *error = QStringLiteral("the system call filter could not be installed");
    return ok;
#else
    Q_UNUSED(error);
    return true;
#endif
}

void kvSceneReaderSandbox::closeInherited()
{
    // One call where the kernel has it; else only the descriptors that are
    // open, not every number up to the limit.
    if (::close_range(3, ~0U, 0) == 0)
        return;
    std::vector<int> open;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder)) {
            const int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != ::dirfd(folder))
                open.push_back(fd);
        }
        ::closedir(folder);
    }
    for (int fd : open)
        ::close(fd);
}
