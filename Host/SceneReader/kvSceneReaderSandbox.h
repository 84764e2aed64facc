#pragma once

#include <QString>

#include <cstdint>

// What holds the reader in before it touches a hostile file: resource
// limits, no core files, no new privileges, and a system call filter that
// leaves reading files, memory and writing to the host's pipe. Each step
// answers false with a reason when the system refuses it.
class kvSceneReaderSandbox
{
public:
    struct Limits
    {
        // Bytes of address space; 0 leaves it unlimited.
        std::uint64_t addressSpace = 0;
        // Seconds of processor time; 0 leaves it unlimited.
        unsigned cpuSeconds = 0;
    };

    static bool limit(const Limits& limits, QString* error);
    // True without doing anything where the build has no seccomp.
    static bool confine(QString* error);
    static bool hasSystemCallFilter();

    // Descriptors the reader inherited beyond standard input, output and error.
    static void closeInherited();
};
