#pragma once

#include <cstdint>

// The compact form in which the scene reader process hands a flattened scene
// to the host over its standard output. Reader and host are one build on one
// machine, so numbers travel in the machine's own byte order; the version
// changes with the layout.
//
//   stream  := magic version record* End
//   magic   := "KVSR" (4 bytes), version := u32
//   record  := Progress u32 permille
//            | Skipped u32 length bytes[length]         (UTF-8 name of a file not read)
//            | Error u32 code u32 length bytes[length]   (UTF-8 detail)
//            | Model header vertices indices parts materials
//   header  := u64 vertexCount u64 indexCount u32 partCount u32 materialCount f64 millimetresPerUnit
//   vertex  := f32 position[3] f32 normal[3] f32 uv[2]
//   part    := u32 firstIndex u32 indexCount u32 material
//   material:= u32 nameLength bytes[nameLength] u32 argb u32 width u32 height bytes[width*height*4] (RGBA8888)
namespace kvSceneStream {
constexpr char kMagic[4] = {'K', 'V', 'S', 'R'};
constexpr std::uint32_t kVersion = 2;

enum class Record : std::uint8_t {
    Progress = 'P',
    // A file the scene names that was refused (outside its folder, a link, not a regular file).
    Skipped = 'S',
    Error = 'E',
    Model = 'M',
    End = 'Z',
};

// Why the reader has no scene; the host words each one itself.
enum class ErrorCode : std::uint32_t {
    // Assimp refused the file; the detail is its reason.
    Damaged = 1,
    NoSurfaces = 2,
    TooManyTriangles = 3,
    // The scene names a file it may not read; the detail is the name.
    OutsideFolder = 4,
    // The scene's files together are larger than the read budget.
    ReadBudget = 5,
    // The reader was started wrongly (arguments, its folder).
    Usage = 6,
};

// Exit statuses of the reader besides 0 (a model followed by End) and 2
// (an Error record followed by End).
constexpr int kExitError = 2;
constexpr int kExitOutOfMemory = 3;

// Fixed limits both sides know.
constexpr std::uint32_t kMaxTextureSide = 4096;
constexpr std::uint32_t kMaxNameBytes = 4096;
constexpr std::uint32_t kMaxDetailBytes = 64 * 1024;
constexpr std::uint32_t kMaxMaterials = 65536;
constexpr int kMaxSkipped = 16;
constexpr std::uint64_t kMaxTriangles = 200ull * 1000ull * 1000ull;
} // namespace kvSceneStream
